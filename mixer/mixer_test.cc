#include "mixer/mixer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/audio/headphones.h"
#include "core/json/json.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

const TimePoint t0 = parseRFC3339("2026-12-16T12:00:00Z").value();
constexpr std::int64_t noon = 720;

}  // namespace

// Readable actions in failure messages.
void PrintTo(const Action& action, std::ostream* os) {
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, SetStreamProps>) {
          *os << "SetStreamProps{" << a.stream << ", {";
          for (float v : a.channelVolumes) *os << v << " ";
          *os << "}, " << a.mute << "}";
        } else if constexpr (std::is_same_v<T, SetStreamTarget>) {
          *os << "SetStreamTarget{" << a.stream << ", " << a.sink.value_or("(default)") << "}";
        } else if constexpr (std::is_same_v<T, SetStreamDefault>) {
          *os << "SetStreamDefault{" << a.stream << "}";
        } else if constexpr (std::is_same_v<T, SetDefaultSink>) {
          *os << "SetDefaultSink{" << a.sink << "}";
        } else if constexpr (std::is_same_v<T, SetDeviceMute>) {
          *os << "SetDeviceMute{" << a.device << ", " << a.mute << "}";
        } else {
          *os << "SetDeviceVolume{" << a.device << ", {";
          for (float v : a.channelVolumes) *os << v << " ";
          *os << "}, " << a.mute << "}";
        }
      },
      action);
}

namespace {

Mixer::Moment at(std::chrono::nanoseconds after = 0ns, std::int64_t minute = noon) { return {t0 + after, minute}; }

Graph::Stream stream(std::uint64_t serial, std::string appId, std::string name, std::uint64_t started = 0,
                     float volume = 1, bool mute = false) {
  Graph::Stream s;
  s.serial = serial;
  s.id = static_cast<std::uint32_t>(serial + 100);
  if (!appId.empty()) s.properties.emplace(Graph::Keys::applicationId, appId);
  if (!name.empty()) s.properties.emplace(Graph::Keys::applicationName, name);
  s.running = started > 0;
  s.startedPlaying = started;
  s.props = Graph::Props{{volume, volume}, 1, mute};
  return s;
}

Graph::Device device(std::uint64_t serial, std::string name, std::string description, float volume = 1,
                     bool mute = false) {
  Graph::Device d;
  d.serial = serial;
  d.id = static_cast<std::uint32_t>(serial);
  d.name = std::move(name);
  d.description = std::move(description);
  d.props = Graph::Props{{volume, volume}, 1, mute};
  return d;
}

// Two sinks (the default "test_sink" and "usb_dac"), one microphone, and three streams: Music
// (two streams, the second started last), Chat, and a browser helper that joins the browser.
Graph fakeGraph() {
  Graph g;
  g.connected = true;
  g.sinks = {device(10, "test_sink", "Test sink", 0.125f), device(11, "usb_dac", "USB DAC")};
  g.sources = {device(12, "mic", "Microphone")};
  g.defaultSink = "test_sink";
  g.defaultSource = "mic";
  g.streams = {stream(20, "org.example.Music", "Music", 1), stream(21, "org.example.Chat", "Chat", 2),
               stream(22, "org.example.Music", "Music", 3),
               stream(23, "com.example.Browser.helper.renderer", "Browser")};
  return g;
}

std::vector<Action> propsFor(std::vector<std::uint64_t> streams, float gain, bool mute = false) {
  std::vector<Action> out;
  for (auto s : streams) out.emplace_back(std::in_place_type<SetStreamProps>, s, std::vector<float>{gain, gain}, mute);
  return out;
}

// A mixer that has seen the graph and whose streams already play at its settings.
Mixer settled(Config config = Config(), Graph graph = fakeGraph()) {
  Mixer mixer(std::move(config));
  mixer.observe(graph, at());
  for (const Action& a : mixer.reconcile(at())) {
    const auto* write = std::get_if<SetStreamProps>(&a);
    for (auto& s : graph.streams) {
      if (write && s.serial == write->stream) s.props = Graph::Props{write->channelVolumes, 1, write->mute};
    }
  }
  mixer.observe(graph, at());
  return mixer;
}

TEST(Graph, ApplicationKeyAndName) {
  struct Row {
    const char* name;
    Graph::Properties properties;
    std::optional<std::string> key;
    std::string display;
  };
  const std::vector<Row> rows = {
      {"application.id first", {{"application.id", "org.a"}, {"application.process.binary", "a"}, {"application.name", "A"}}, "org.a", "A"},
      {"portal id", {{"pipewire.access.portal.app_id", "org.flat"}, {"application.process.binary", "bin"}}, "org.flat", "org.flat"},
      {"process binary", {{"application.process.binary", "firefox"}, {"application.name", "Firefox"}}, "firefox", "Firefox"},
      {"name only", {{"application.name", "Player"}}, "Player", "Player"},
      {"blank id skipped", {{"application.id", "  "}, {"application.name", "Player"}}, "Player", "Player"},
      {"helper folded", {{"application.id", "com.google.Chrome.helper.renderer"}}, "com.google.Chrome", "com.google.Chrome"},
      {"nothing", {{"media.name", "x"}}, std::nullopt, ""},
      {"interpreter: the name keys", {{"application.process.binary", "python3"}, {"application.name", "Radio"}}, "Radio", "Radio"},
      {"versioned interpreter path", {{"application.process.binary", "/usr/bin/python3.11"}, {"application.name", "Radio"}}, "Radio", "Radio"},
      {"wine preloader", {{"application.process.binary", "wine64-preloader"}, {"application.name", "Game"}}, "Game", "Game"},
      {"shell", {{"application.process.binary", "bash"}, {"application.name", "beep"}}, "beep", "beep"},
      {"interpreter alone still keys", {{"application.process.binary", "node"}}, "node", "node"},
      {"id before interpreter", {{"application.id", "org.radio"}, {"application.process.binary", "java"}}, "org.radio", "org.radio"},
      {"a name like a runtime is no runtime", {{"application.process.binary", "nodes-player"}, {"application.name", "N"}}, "nodes-player", "N"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(applicationKey(row.properties), row.key);
    if (row.key) {
      EXPECT_EQ(applicationName(row.properties, *row.key), row.display);
    }
  }
}

TEST(Graph, VolumeScales) {
  struct Row {
    float linear;
    std::int64_t square;
    std::int64_t cubic;
  };
  for (const Row& row : std::vector<Row>{{0, 0, 0}, {0.25f, 50, 63}, {0.125f, 35, 50}, {1, 100, 100}, {4, 200, 159},
                                         {9, 200, 208}, {-1, 0, 0}, {std::nanf(""), 0, 0}}) {
    SCOPED_TRACE(row.linear);
    EXPECT_EQ(squarePercent(row.linear), row.square);
    EXPECT_EQ(cubicPercent(row.linear), row.cubic);
  }
}

TEST(Graph, FindSinkByNameThenDescription) {
  Graph g = fakeGraph();
  g.sinks.push_back(device(13, "Test sink", "other"));  // a name equal to another's description
  g.sinks.push_back(device(14, "quorel_own", "USB DAC"));
  g.sinks.back().own = true;
  EXPECT_EQ(g.findSink("Test sink")->serial, 13u);
  EXPECT_EQ(g.findSink("USB DAC")->serial, 11u);
  EXPECT_EQ(g.findSink("quorel_own"), nullptr);
  // Then in any case: the one node name, else the one description.
  EXPECT_EQ(g.findSink("usb dac")->serial, 11u);
  EXPECT_EQ(g.findSink("TEST SINK")->serial, 13u);
  EXPECT_EQ(g.findSink("QUOREL_OWN"), nullptr);
}

TEST(Mixer, ListsApplicationsInOrderOfTheirOldestStream) {
  Mixer mixer;
  Graph g = fakeGraph();
  std::swap(g.streams[0], g.streams[3]);  // the order of the snapshot does not matter
  mixer.observe(g, at());
  const PublicState s = mixer.state(at());
  ASSERT_EQ(s.apps.size(), 3u);
  EXPECT_EQ(s.apps[0], (PublicState::App{"org.example.Music", "Music", 100, false, true}));
  EXPECT_EQ(s.apps[1], (PublicState::App{"org.example.Chat", "Chat", 100, false, true}));
  EXPECT_EQ(s.apps[2], (PublicState::App{"com.example.Browser", "Browser", 100, false, false}));
  EXPECT_EQ(mixer.applications()[0].streams, (std::vector<std::uint64_t>{20, 22}));
}

TEST(Mixer, State) {
  Config config;
  config.profiles = {{"Day", {}}, {"Night", {}}};
  config.activeProfile = "Night";
  config.quiet = {true, 600, 780, 40};
  config.apps["org.example.Chat"].volume = 350;  // stored out of range: shown clamped
  config.apps["org.example.Chat"].muted = true;
  Graph g = fakeGraph();
  g.sinks.push_back(device(13, "quorel_node", "Own node"));
  g.sinks.back().own = true;
  g.sources[0].props->mute = true;
  Mixer mixer(config);
  mixer.observe(g, at());
  ASSERT_TRUE(mixer.execute(*LinkCommand::parse("quorel://sleep?minutes=30"), at()).done);
  const PublicState s = mixer.state(at(90s));
  EXPECT_EQ(s.apps[1], (PublicState::App{"org.example.Chat", "Chat", 200, true, true}));
  EXPECT_EQ(s.output, "Test sink");
  EXPECT_EQ(s.outputs, (std::vector<std::string>{"Test sink", "USB DAC"}));
  EXPECT_EQ(s.macVolume, 50);  // linear 0.125 is 50 % on the cubic scale
  EXPECT_EQ(s.outputVolume, 50);
  EXPECT_TRUE(s.micMuted);
  EXPECT_EQ(s.profiles, (std::vector<std::string>{"Day", "Night"}));
  EXPECT_EQ(s.activeProfile, "Night");
  EXPECT_EQ(s.sleepMinutesLeft, 29);  // 28.5 minutes left, rounded up
  EXPECT_TRUE(s.quiet);

  Mixer empty;
  empty.observe(Graph{}, at());
  EXPECT_EQ(empty.state(at()), (PublicState{{}, "", {}, 0, false, {}, std::nullopt, 0, false, std::nullopt}));
}

TEST(Mixer, Commands) {
  struct Row {
    const char* url;
    bool done;
    const char* message;
    std::vector<Action> actions;  // what the next reconcile writes
    std::function<void(Config&, Graph&)> setup = nullptr;
  };
  const float g50 = 0.25f, g105 = AppSettings::gain(105), g40 = AppSettings::gain(40);
  const std::vector<Row> rows = {
      {"quorel://volume?app=org.example.Music&value=50", true, "Music: volume 50%", propsFor({20, 22}, g50)},
      {"quorel://volume?app=music&value=50", true, "Music: volume 50%", propsFor({20, 22}, g50)},
      {"quorel://volume?app=com.example.Browser.helper&value=50", true, "Browser: volume 50%", propsFor({23}, g50)},
      {"quorel://volume?value=50", true, "Music: volume 50%", propsFor({20, 22}, g50)},  // front: stream 22 started last
      {"quorel://volume?app=org.example.Gone&value=50", false,
       "unknown application: org.example.Gone — applications are: \"Music\" (org.example.Music), \"Chat\" (org.example.Chat), \"Browser\" (com.example.Browser)", {}},
      {"quorel://volume?app=Musik&value=50", false,
       "unknown application: Musik — did you mean \"Music\" (org.example.Music)?", {}},
      {"quorel://mute?app=ORG.EXAMPLE.STORED", true, "org.example.Stored: muted", {},
       [](Config& c, Graph&) { c.apps["org.example.Stored"].volume = 20; }},  // a stored key in any case
      {"quorel://up?app=org.example.Chat&by=10", true, "Chat: volume 105%", propsFor({21}, g105),
       [](Config& c, Graph&) { c.apps["org.example.Chat"].volume = 95; }},
      {"quorel://up?app=org.example.Chat&by=9223372036854775807", true, "Chat: volume 200%", propsFor({21}, 4),
       [](Config& c, Graph&) { c.apps["org.example.Chat"].volume = 150; }},
      {"quorel://down?app=org.example.Chat&by=9223372036854775807", true, "Chat: volume 0%", propsFor({21}, 0)},
      {"quorel://down?app=org.example.Chat&by=30", true, "Chat: volume 170%", propsFor({21}, AppSettings::gain(170)),
       [](Config& c, Graph&) { c.apps["org.example.Chat"].volume = 350; }},  // from the clamped 200
      {"quorel://toggle-mute?app=org.example.Chat", true, "Chat: muted", propsFor({21}, 1, true)},
      {"quorel://mute?app=org.example.Chat&value=off", true, "Chat: unmuted", propsFor({21}, 1, false),
       [](Config& c, Graph&) { c.apps["org.example.Chat"].muted = true; }},
      {"quorel://mute?app=org.example.Stored", true, "org.example.Stored: muted", {},
       [](Config& c, Graph&) { c.apps["org.example.Stored"].volume = 20; }},  // known to the configuration only
      {"quorel://output?app=org.example.Music&device=USB%20DAC", true, "Music: output USB DAC",
       {SetStreamTarget{20, "usb_dac"}, SetStreamTarget{22, "usb_dac"}}},
      {"quorel://output?app=org.example.Chat&device=usb_dac", true, "Chat: output USB DAC", {SetStreamTarget{21, "usb_dac"}}},
      {"quorel://output?app=org.example.Chat&device=Nowhere", false,
       "unknown output device: Nowhere — outputs are: \"Test sink\" (test_sink), \"USB DAC\" (usb_dac)", {}},
      {"quorel://output?app=org.example.Chat&device=usb%20dac", true, "Chat: output USB DAC", {SetStreamTarget{21, "usb_dac"}}},
      {"quorel://output?app=org.example.Chat&device=USB%20DAK", false,
       "unknown output device: USB DAK — did you mean \"USB DAC\" (usb_dac)?", {}},
      {"quorel://output?app=org.example.Chat", true, "Chat: default output", {SetStreamDefault{21}},
       [](Config&, Graph& g) { g.streams[1].target = "usb_dac"; }},  // moved by another tool: the link takes charge
      {"quorel://mac-output?device=USB%20DAC", true, "default output: USB DAC", {SetDefaultSink{"usb_dac"}}},
      {"quorel://mac-output?device=default", false,
       "unknown output device: default — outputs are: \"Test sink\" (test_sink), \"USB DAC\" (usb_dac)", {}},
      {"quorel://mute-all", true, "muted all applications (3)", propsFor({20, 22, 21, 23}, 1, true)},
      {"quorel://mute-all", true, "unmuted all applications (3)", propsFor({20, 22, 21, 23}, 1, false),
       [](Config& c, Graph&) {
         for (const char* k : {"org.example.Music", "org.example.Chat", "com.example.Browser"}) c.apps[k].muted = true;
       }},
      {"quorel://mute-all?value=on", false, "no applications are playing through the mixer", {},
       [](Config&, Graph& g) { g.streams.clear(); }},
      {"quorel://mic", true, "microphone muted (Microphone)", {SetDeviceMute{12, true}}},
      {"quorel://mic?value=off", true, "microphone unmuted (Microphone)", {SetDeviceMute{12, false}}},
      {"quorel://mic", false, "there is no default input (microphone)", {},
       [](Config&, Graph& g) { g.defaultSource.reset(); }},
      {"quorel://sleep?minutes=0", true, "no sleep timer was running", {}},
      {"quorel://quiet?value=on", true, "quiet hours forced on", propsFor({20, 22, 21, 23}, g40)},
      {"quorel://volume?app=org.example.Chat&value=80", true, "Chat: volume 80% (held at 30% by the rule for test_sink)",
       {},  // held at the cap already
       [](Config& c, Graph&) { c.setRule({"test_sink", "Test sink", std::nullopt, 30, std::nullopt}); }},
      {"quorel://volume?app=org.example.Chat&value=80", true, "Chat: volume 80% (held at 40% by quiet hours)", {},
       [](Config& c, Graph&) { c.quiet = {true, 600, 780, 40}; }},
      {"quorel://volume?app=org.example.Chat&value=30", true, "Chat: volume 30%",
       propsFor({21}, AppSettings::gain(30)), [](Config& c, Graph&) { c.quiet = {true, 600, 780, 40}; }},
      {"quorel://profile?name=Night", true, "profile Night", propsFor({20, 22}, g50),
       [](Config& c, Graph&) {
         AppSettings quiet;
         quiet.volume = 50;
         c.profiles.push_back({"Night", {{"org.example.Music", quiet}}});
       }},
      {"quorel://profile?name=night", true, "profile Night", propsFor({20, 22}, g50),
       [](Config& c, Graph&) {
         AppSettings quiet;
         quiet.volume = 50;
         c.profiles.push_back({"Night", {{"org.example.Music", quiet}}});
       }},
      {"quorel://profile?name=nigth", false, "unknown profile: nigth — did you mean \"Night\"?", {},
       [](Config& c, Graph&) { c.profiles.push_back({"Night", {}}); }},
      {"quorel://profile?name=Work", false, "unknown profile: Work — profiles are: \"Day\", \"Night\"", {},
       [](Config& c, Graph&) {
         c.profiles.push_back({"Day", {}});
         c.profiles.push_back({"Night", {}});
       }},
      {"quorel://profile?name=night", false,
       "unknown profile: night — no profile is saved (save one with: quorel profile save NAME)", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    Config config;
    Graph graph = fakeGraph();
    if (row.setup) row.setup(config, graph);
    Mixer mixer = settled(config, graph);
    const std::uint64_t revision = mixer.configRevision();
    const Config before = mixer.config();
    const auto outcome = mixer.execute(*LinkCommand::parse(row.url), at());
    EXPECT_EQ(outcome.done, row.done);
    EXPECT_EQ(outcome.message, row.message);
    EXPECT_EQ(mixer.reconcile(at()), row.actions);
    EXPECT_EQ(mixer.configRevision() != revision, mixer.config() != before);
    if (!row.done) {
      EXPECT_EQ(mixer.config(), before);
    }
  }
}

TEST(Mixer, FrontNeedsAStreamThatPlayed) {
  Graph g = fakeGraph();
  for (auto& s : g.streams) s.startedPlaying = 0;
  Mixer mixer = settled(Config(), g);
  const auto outcome = mixer.execute(*LinkCommand::parse("quorel://up"), at());
  EXPECT_FALSE(outcome.done);
  EXPECT_THAT(outcome.message, HasSubstr("no application has played yet"));
}

// Two scripts of one interpreter are two applications; two applications with one display name
// are named by their keys.
TEST(Mixer, SharedRuntimesAndRepeatedNames) {
  auto script = [](std::uint64_t serial, std::string name, std::uint64_t started) {
    Graph::Stream s = stream(serial, "", std::move(name), started);
    s.properties.emplace(Graph::Keys::processBinary, "python3");
    return s;
  };
  Graph g = fakeGraph();
  g.streams = {script(30, "Radio", 1), script(31, "Podcasts", 2), stream(32, "org.one.Player", "Player", 3),
               stream(33, "org.two.Player", "Player", 4)};
  Mixer mixer = settled(Config(), g);
  ASSERT_EQ(mixer.applications().size(), 4u);
  EXPECT_EQ(mixer.resolveApplication("podcasts"), "Podcasts");
  EXPECT_EQ(mixer.resolveApplication("Radio"), "Radio");
  EXPECT_EQ(mixer.resolveApplication("player"),
            std::unexpected(std::string("player matches 2 applications: org.one.Player (Player), "
                                        "org.two.Player (Player); use the key")));
  EXPECT_EQ(mixer.resolveApplication("org.two.Player"), "org.two.Player");
  const auto outcome = mixer.execute(*LinkCommand::parse("quorel://mute?app=Player"), at());
  EXPECT_FALSE(outcome.done);
  EXPECT_FALSE(mixer.config().settings("org.one.Player").muted);
}

// Front is the application that most recently started playing; a stream the mixer moves into its
// processing node (which stops and starts it again) does not count, a real start later does.
TEST(Mixer, FrontIgnoresTheMixersOwnMoves) {
  Config config;
  config.apps["org.example.Chat"].eq[5] = 3;
  Graph g = fakeGraph();
  g.streams = {stream(21, "org.example.Chat", "Chat", 1), stream(22, "org.example.Music", "Music", 2)};
  Mixer mixer = settled(config, g);
  EXPECT_EQ(mixer.resolveApplication("front"), "org.example.Music");
  const std::string sink = processingSinkName("org.example.Chat");
  Graph::Device node = device(30, sink, "Quorel: Chat");
  node.own = true;
  g.sinks.push_back(node);
  mixer.observe(g, at(1s));
  EXPECT_EQ(mixer.reconcile(at(1s)), (std::vector<Action>{SetStreamTarget{21, sink}}));
  g.streams[0].target = sink;
  g.streams[0].startedPlaying = 3;  // relinked: it ran again
  mixer.observe(g, at(1500ms));
  EXPECT_EQ(mixer.resolveApplication("front"), "org.example.Music");
  EXPECT_EQ(mixer.status(at(1500ms)).front, "org.example.Music");
  g.streams[0].startedPlaying = 4;  // paused and played by the user, long after the move
  mixer.observe(g, at(10s));
  EXPECT_EQ(mixer.resolveApplication("front"), "org.example.Chat");
}

TEST(Mixer, OutputChoiceFollowsNewStreamsAndAbsentDevices) {
  Config config;
  config.apps["org.example.Chat"].outputUID = "usb_dac";
  Graph g = fakeGraph();
  Mixer mixer = settled(config, g);
  // The settled mixer has moved Chat's stream already; the move shows in the graph.
  g.streams[1].target = "usb_dac";
  g.streams[1].props = Graph::Props{{1, 1}, 1, false};
  mixer.observe(g, at());
  EXPECT_EQ(mixer.reconcile(at()), std::vector<Action>{});
  // Another tool moves it elsewhere: the mixer does not fight.
  g.streams[1].target = "test_sink";
  mixer.observe(g, at());
  EXPECT_EQ(mixer.reconcile(at()), std::vector<Action>{});
  // The chosen device goes away: the other tool's move stays; it comes back: moved again.
  g.sinks.pop_back();
  mixer.observe(g, at());
  EXPECT_EQ(mixer.reconcile(at()), std::vector<Action>{});
  g.streams[1].target.reset();
  g.sinks.push_back(device(11, "usb_dac", "USB DAC"));
  mixer.observe(g, at());
  EXPECT_EQ(mixer.reconcile(at()), (std::vector<Action>{SetStreamTarget{21, "usb_dac"}}));
}

// A device's ceiling holds every stream that plays on it, whatever put it there: the player's own
// target, another tool's move, the session manager's restore, or the processing node's output.
TEST(Mixer, DeviceRulesFollowTheSinkAStreamReallyPlaysOn) {
  Config config;
  config.setRule(DeviceRule{"usb_dac", "USB DAC", std::nullopt, 30, std::nullopt});
  const float capped = AppSettings::gain(30);
  struct Row {
    const char* name;
    std::optional<std::string> sink;    // what the stream is linked into
    std::optional<std::string> target;  // its metadata target
    bool processed;
    float gain;  // the stream's channel volume, or the node's gain when processed
  };
  const std::vector<Row> rows = {
      {"plays on the default", "test_sink", std::nullopt, false, 1},
      {"its own target (pw-play --target, PULSE_SINK)", "usb_dac", std::nullopt, false, capped},
      {"moved by another tool", "usb_dac", "usb_dac", false, capped},
      {"not linked yet: where it would play", std::nullopt, std::nullopt, false, 1},
      {"processed, the node plays on the device", "quorel.app.org.example.Chat", "quorel.app.org.example.Chat", true, capped},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Config c = config;
    if (row.processed) c.apps["org.example.Chat"].eq[5] = 3;
    Graph g = fakeGraph();
    g.streams = {stream(21, "org.example.Chat", "Chat", 1)};
    g.streams[0].sink = row.sink;
    g.streams[0].target = row.target;
    if (row.processed) {
      Graph::Device node = device(30, processingSinkName("org.example.Chat"), "Quorel: Chat");
      node.own = true;
      node.output = "usb_dac";
      g.sinks.push_back(node);
    }
    Mixer mixer(c);
    mixer.observe(g, at());
    const auto actions = mixer.reconcile(at());
    EXPECT_FLOAT_EQ(mixer.gain("org.example.Chat", at()), row.gain);
    if (!row.processed) {
      EXPECT_EQ(actions, (row.gain == 1 ? std::vector<Action>{} : propsFor({21}, row.gain)));
    } else {
      // The stream keeps the capped gain on its own volume; the node adds only a boost.
      ASSERT_EQ(mixer.processing(at()).size(), 1u);
      EXPECT_FLOAT_EQ(mixer.processing(at())[0].chain.settings.gain, 1);
      EXPECT_EQ(actions, propsFor({21}, capped));
    }
  }
}

// A stream the player sent to a device of its own keeps playing there once processed: the node
// plays on that device.
TEST(Mixer, ProcessingNodePlaysWhereTheStreamChoseToPlay) {
  Config config;
  config.apps["org.example.Chat"].eq[5] = 3;
  Graph g = fakeGraph();
  g.streams = {stream(21, "org.example.Chat", "Chat", 1)};
  g.streams[0].sink = "usb_dac";
  Mixer mixer(config);
  mixer.observe(g, at());
  ASSERT_EQ(mixer.processing(at()).size(), 1u);
  EXPECT_EQ(mixer.processing(at())[0].output, "usb_dac");
  g.streams[0].sink = "test_sink";  // on the default: the node follows the default
  mixer.observe(g, at());
  EXPECT_EQ(mixer.processing(at())[0].output, "");
  // While the default is one of the mixer's own sinks, the node plays on the real device.
  Graph::Device node = device(30, processingSinkName("org.example.Chat"), "Quorel: Chat");
  node.own = true;
  g.sinks.push_back(node);
  g.defaultSink = node.name;
  mixer.observe(g, at());
  EXPECT_EQ(mixer.processing(at())[0].output, "test_sink");
}

// The session manager links a new stream into another application's node (it stored that
// target under a shared key) or restores a device only another application chose: sent back to
// the default once, and not again while the snapshot still shows it there.
TEST(Mixer, StreamsThatLandInAnotherApplicationsPlaceGoBack) {
  Config config;
  config.apps["org.example.Music"].eq[5] = 3;
  config.apps["org.example.Radio"].outputUID = "usb_dac";
  const std::string musicNode = processingSinkName("org.example.Music");
  struct Row {
    const char* name;
    std::optional<std::string> sink, target;
    std::chrono::milliseconds when;  // how long after the stream appeared it lands there
    bool sentBack;
  };
  const std::vector<Row> rows = {
      {"linked into Music's node", musicNode, std::nullopt, 0ms, true},
      {"restored target of Music's node", std::nullopt, musicNode, 0ms, true},
      {"restored device of Radio", "usb_dac", "usb_dac", 0ms, true},
      {"moved to Radio's device later by someone", "usb_dac", "usb_dac", 5s, false},
      {"plays on the default", "test_sink", std::nullopt, 0ms, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Graph g = fakeGraph();
    Graph::Device node = device(30, musicNode, "Quorel: Music");
    node.own = true;
    g.sinks.push_back(node);
    g.streams = {stream(20, "org.example.Music", "Music", 1), stream(24, "org.example.Chat", "Chat", 2)};
    g.streams[0].target = g.streams[0].sink = musicNode;
    g.streams[1].sink = "test_sink";
    Mixer mixer = settled(config, g);  // the stream appears at 0 s
    g.streams[1].sink = row.sink;
    g.streams[1].target = row.target;
    mixer.observe(g, at(row.when));
    const auto actions = mixer.reconcile(at(row.when));
    std::vector<Action> want;
    if (row.sentBack) want.push_back(SetStreamTarget{24, std::nullopt});
    EXPECT_EQ(actions, want);
    mixer.observe(g, at(row.when + 100ms));
    EXPECT_EQ(mixer.reconcile(at(row.when + 100ms)), std::vector<Action>{});
  }
}

// "Default output" sends the streams to the default even when they named a device themselves;
// a device choice moves them there.
TEST(Mixer, OutputLinksSetAndClearTheTarget) {
  Graph g = fakeGraph();
  g.streams = {stream(21, "org.example.Chat", "Chat", 1)};
  g.streams[0].sink = "usb_dac";  // pw-play --target usb_dac
  Mixer mixer = settled(Config(), g);
  ASSERT_TRUE(mixer.execute(*LinkCommand::parse("quorel://output?app=org.example.Chat"), at()).done);
  EXPECT_EQ(mixer.reconcile(at()), (std::vector<Action>{SetStreamDefault{21}}));
  g.streams[0].sink = "test_sink";
  mixer.observe(g, at());
  EXPECT_EQ(mixer.reconcile(at()), std::vector<Action>{});
  ASSERT_TRUE(mixer.execute(*LinkCommand::parse("quorel://output?app=org.example.Chat&device=usb_dac"), at()).done);
  EXPECT_EQ(mixer.reconcile(at()), (std::vector<Action>{SetStreamTarget{21, "usb_dac"}}));
  g.streams[0].target = g.streams[0].sink = "usb_dac";
  mixer.observe(g, at());
  EXPECT_EQ(mixer.reconcile(at()), std::vector<Action>{});
  // Back to the default by configuration, after pavucontrol moved the stream elsewhere: it stays
  // where the user put it.
  Config config = mixer.config();
  config.apps["org.example.Chat"].outputUID.reset();
  mixer.replaceConfig(config);
  g.streams[0].target = g.streams[0].sink = "test_sink";
  mixer.observe(g, at());
  EXPECT_EQ(mixer.reconcile(at()), std::vector<Action>{});
}

// The default output set onto one of the mixer's own sinks goes back to the real one, once per
// change: a hundred changes are a hundred actions, and the echoes ask nothing.
TEST(Mixer, DefaultOutputNeverStaysOnAnOwnSink) {
  Graph g = fakeGraph();
  Graph::Device node = device(30, processingSinkName("org.example.Music"), "Quorel: Music");
  node.own = true;
  g.sinks.push_back(node);
  g.configuredSink = "test_sink";
  Config config;
  config.profiles.push_back(Profile{"Desk", {}});
  config.setRule(DeviceRule{"test_sink", "Test sink", "Desk", std::nullopt, std::nullopt});
  Mixer mixer = settled(config, g);
  std::size_t moves = 0;
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    g.configuredSink = node.name;  // wpctl set-default
    for (int echo = 0; echo < 3; ++echo) {  // the snapshots until the move back arrives
      if (echo == 1) g.defaultSink = node.name;
      mixer.observe(g, at());
      for (const Action& a : mixer.reconcile(at())) {
        ASSERT_EQ(a, Action(SetDefaultSink{"test_sink"}));
        ++moves;
      }
    }
    g.configuredSink = g.defaultSink = "test_sink";
    mixer.observe(g, at());
    EXPECT_EQ(mixer.reconcile(at()), std::vector<Action>{});
  }
  EXPECT_EQ(moves, 100u);
  EXPECT_EQ(mixer.configRevision(), 0u);  // the default never left the desk: its profile is not applied again
  const auto notes = mixer.takeNotes();
  ASSERT_EQ(notes.size(), 100u);
  EXPECT_THAT(notes[0], HasSubstr("Quorel: Music, one of the mixer's own sinks; moved it back to Test sink"));
  // The real default went away meanwhile: the best remaining device.
  g.sinks.erase(g.sinks.begin());
  g.defaultSink = g.configuredSink = node.name;
  mixer.observe(g, at());
  EXPECT_EQ(mixer.reconcile(at()), (std::vector<Action>{SetDefaultSink{"usb_dac"}}));
}

// A volume or mute another tool sets on a processing node (or its output stream) becomes the
// application's own, and the node goes back to unity; values restored onto a new node are reset
// without being adopted.
TEST(Mixer, AdoptsVolumesSetOnItsOwnNodes) {
  Config config;
  config.apps["org.example.Music"].eq[5] = 3;
  config.apps["org.example.Music"].volume = 80;
  Graph g = fakeGraph();
  g.streams = {stream(20, "org.example.Music", "Music", 1)};
  g.streams[0].target = g.streams[0].sink = processingSinkName("org.example.Music");
  Graph::Device node = device(30, processingSinkName("org.example.Music"), "Quorel: Music");
  node.own = true;
  node.outputStream = 31;
  node.outputProps = Graph::Props{{1, 1}, 1, false};
  node.props = Graph::Props{{0.5f, 0.5f}, 1, false};  // restored by the session manager
  g.sinks.push_back(node);
  Mixer mixer(config);
  // What the mixer does to the node and its output stream (the application's own stream carries
  // its volume up to unity and is left out here).
  const auto onNode = [](std::vector<Action> actions) {
    std::erase_if(actions, [](const Action& a) {
      const auto* props = std::get_if<SetStreamProps>(&a);
      return props && props->stream == 20;
    });
    return actions;
  };
  mixer.observe(g, at());
  EXPECT_EQ(onNode(mixer.reconcile(at())), (std::vector<Action>{SetDeviceVolume{30, {1, 1}, false}}));
  EXPECT_EQ(mixer.config().settings("org.example.Music").volume, 80);
  g.sinks.back().props = Graph::Props{{1, 1}, 1, false};
  mixer.observe(g, at(1s));
  (void)mixer.reconcile(at(1s));

  g.sinks.back().props = Graph::Props{{0.25f, 0.25f}, 1, false};  // pavucontrol: the node at 50 %
  mixer.observe(g, at(5s));
  EXPECT_EQ(mixer.config().settings("org.example.Music").volume, 40);
  EXPECT_EQ(onNode(mixer.reconcile(at(5s))), (std::vector<Action>{SetDeviceVolume{30, {1, 1}, false}}));
  mixer.observe(g, at(5100ms));  // the reset is on its way: nothing twice
  EXPECT_EQ(mixer.config().settings("org.example.Music").volume, 40);
  EXPECT_EQ(onNode(mixer.reconcile(at(5100ms))), std::vector<Action>{});

  g.sinks.back().outputProps = Graph::Props{{1, 1}, 1, true};  // wpctl mutes the output stream
  mixer.observe(g, at(6s));
  EXPECT_TRUE(mixer.config().settings("org.example.Music").muted);
  EXPECT_EQ(onNode(mixer.reconcile(at(6s))), (std::vector<Action>{SetStreamProps{31, {1, 1}, false}}));
  EXPECT_EQ(mixer.takeNotes().size(), 2u);
}

TEST(Mixer, SleepTimerFadesThenMutes) {
  Mixer mixer = settled();
  ASSERT_TRUE(mixer.execute(*LinkCommand::parse("quorel://sleep?minutes=1"), at()).done);
  EXPECT_EQ(mixer.nextWake(at()), at().now + Mixer::fadeStep);  // a one-minute timer fades from its start
  // Half-way through the one-minute fade the level is 0.25: a quarter of the percent, 1/16 of the gain.
  EXPECT_EQ(mixer.reconcile(at(30s)), propsFor({20, 22, 21, 23}, 0.0625f));
  EXPECT_EQ(mixer.state(at(30s)).sleepMinutesLeft, 1);
  EXPECT_EQ(mixer.nextWake(at(30s)), at(30s).now + Mixer::fadeStep);
  EXPECT_FALSE(mixer.tick(at(59s)));
  EXPECT_TRUE(mixer.tick(at(60s)));
  EXPECT_FALSE(mixer.sleepTimer());
  EXPECT_EQ(mixer.nextWake(at(60s)), std::nullopt);
  for (const auto& app : mixer.state(at(60s)).apps) EXPECT_TRUE(app.muted) << app.id;
  EXPECT_EQ(mixer.reconcile(at(61s)), propsFor({20, 22, 21, 23}, 1, true));

  Mixer longer = settled();
  ASSERT_TRUE(longer.execute(*LinkCommand::parse("quorel://sleep?minutes=30"), at()).done);
  EXPECT_EQ(longer.nextWake(at()), at(28min).now);
  EXPECT_EQ(longer.reconcile(at(10min)), std::vector<Action>{});  // full level until the fade
  EXPECT_EQ(longer.execute(*LinkCommand::parse("quorel://sleep?minutes=0"), at()).message, "sleep timer cancelled");
}

TEST(Mixer, RestoredSleepTimerThatRanOutIsDropped) {
  Mixer mixer;
  mixer.restoreSleepTimer(SleepTimer(t0, 5), at(6min));
  EXPECT_FALSE(mixer.sleepTimer());
  mixer.restoreSleepTimer(SleepTimer(t0, 5), at(1min));
  EXPECT_TRUE(mixer.sleepTimer());
}

// What another tool's change to a stream does, depending on when and what it is.
TEST(Mixer, AdoptsChangesOfOtherTools) {
  struct Row {
    const char* name;
    std::chrono::nanoseconds when;    // after the stream first appeared
    Graph::Props seen;                // the stream's new values
    std::int64_t volume;              // Chat's volume afterwards
    bool muted;
    std::function<void(Mixer&)> setup = nullptr;
    Config config = Config();
  };
  Config capped;
  capped.apps["org.example.Chat"].volume = 80;
  capped.quietForced = true;  // cap 40
  const std::vector<Row> rows = {
      {"a desktop slider, later", 3s, {{0.125f, 0.125f}, 1, false}, 35, false},
      {"a master volume", 3s, {{1, 1}, 0.25f, false}, 50, false},
      {"a mute, later", 3s, {{1, 1}, 1, true}, 100, true},
      {"restored right after appearing", 1s, {{0.125f, 0.125f}, 1, true}, 100, false},
      {"the cap, restored by someone else", 3s, {{0.16f, 0.16f}, 1, false}, 80, false, nullptr, capped},
      {"below the cap", 3s, {{0.09f, 0.09f}, 1, false}, 30, false, nullptr, capped},
      {"during the sleep fade: the mute only", 3s, {{0.5f, 0.5f}, 1, true}, 100, true,
       [](Mixer& m) { EXPECT_TRUE(m.execute(*LinkCommand::parse("quorel://sleep?minutes=1"), at()).done); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Mixer mixer = settled(row.config);
    if (row.setup) row.setup(mixer);
    Graph g = mixer.graph();
    g.streams[1].props = row.seen;
    mixer.observe(g, at(row.when));
    EXPECT_EQ(AppSettings::clampVolume(mixer.config().settings("org.example.Chat").volume), row.volume);
    EXPECT_EQ(mixer.config().settings("org.example.Chat").muted, row.muted);
  }
}

TEST(Mixer, RecognisesItsOwnWritesAndRepeatsLostOnes) {
  Config config;
  config.apps["org.example.Chat"].volume = 50;
  Mixer mixer(config);
  Graph g = fakeGraph();
  mixer.observe(g, at());
  const auto writes = mixer.reconcile(at());
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], propsFor({21}, 0.25f)[0]);
  // Nothing new while the write is on its way, even when the session manager restores an old
  // value before the echo arrives (inside the grace time).
  g.streams[1].props = Graph::Props{{0.7f, 0.7f}, 1, false};
  mixer.observe(g, at(100ms));
  EXPECT_EQ(mixer.reconcile(at(100ms)), std::vector<Action>{});
  // Echo: nothing adopted, nothing to write.
  g.streams[1].props = Graph::Props{{0.25f, 0.25f}, 1, false};
  mixer.observe(g, at(200ms));
  EXPECT_EQ(mixer.reconcile(at(200ms)), std::vector<Action>{});
  EXPECT_EQ(mixer.config().settings("org.example.Chat").volume, 50);
  // A restore after the echo, still in the grace time: overwritten, not adopted.
  g.streams[1].props = Graph::Props{{0.7f, 0.7f}, 1, false};
  mixer.observe(g, at(300ms));
  EXPECT_EQ(mixer.reconcile(at(300ms)), propsFor({21}, 0.25f));
  // That write is lost: it is repeated once its echo is overdue.
  mixer.observe(g, at(300ms + Mixer::echoTime + 1ms));
  EXPECT_EQ(mixer.reconcile(at(300ms + Mixer::echoTime + 1ms)), propsFor({21}, 0.25f));
  EXPECT_EQ(mixer.config().settings("org.example.Chat").volume, 50);
}

TEST(Mixer, DeviceRuleProfileWhenTheDefaultOutputChanges) {
  Config config;
  AppSettings loud;
  loud.volume = 150;
  config.profiles.push_back({"Desk", {{"org.example.Music", loud}}});
  config.setRule({"usb_dac", "USB DAC", "Desk", std::nullopt, std::nullopt});
  Mixer mixer = settled(config);
  Graph g = mixer.graph();
  g.defaultSink = "usb_dac";
  mixer.observe(g, at());
  EXPECT_EQ(mixer.config().activeProfile, "Desk");
  EXPECT_EQ(mixer.config().settings("org.example.Music").volume, 150);
}

TEST(Mixer, StatusNamesStreamsDevicesAndTimers) {
  Mixer mixer = settled();
  ASSERT_TRUE(mixer.execute(*LinkCommand::parse("quorel://sleep?minutes=10"), at()).done);
  const json::Value s = json::toValue(mixer.status(at()));
  EXPECT_TRUE(s["connected"].get<bool>());
  EXPECT_EQ(s["applications"][0]["id"], "org.example.Music");
  EXPECT_EQ(s["applications"][0]["streams"].size(), 2u);
  EXPECT_EQ(s["applications"][0]["streams"][1]["id"], 122);
  EXPECT_EQ(s["front"], "org.example.Music");
  EXPECT_EQ(s["outputs"][0]["default"], true);
  EXPECT_EQ(s["outputs"][0]["volume"], 50);
  EXPECT_EQ(s["sleep"]["minutesLeft"], 10);
  EXPECT_EQ(s["quiet"]["schedule"], "off");
}

// What a control panel needs without reading the configuration file: each application's sound,
// each output's rule, the switches, the system equaliser and the quiet-hours window.
TEST(Mixer, StatusCarriesTheSettingsAPanelShows) {
  Config config;
  AppSettings music;
  music.eq[3] = 5;
  music.eqPreset = "Custom";
  music.mono = true;
  config.set(music, "org.example.Music");
  config.setRule(DeviceRule{"usb_dac", "USB DAC", std::nullopt, 60, std::nullopt});
  config.hearing = true;
  config.systemEQ[9] = -3;
  config.quiet.start = 21 * 60 + 30;
  config.quiet.end = 6 * 60 + 5;
  const MixerStatus s = settled(config).status(at());
  ASSERT_FALSE(s.applications.empty());
  ASSERT_TRUE(s.applications[0].sound);
  EXPECT_EQ(s.applications[0].sound->eq[3], 5);
  EXPECT_TRUE(s.applications[0].sound->mono);
  ASSERT_EQ(s.outputs.size(), 2u);
  EXPECT_FALSE(s.outputs[0].rule);
  ASSERT_TRUE(s.outputs[1].rule);
  EXPECT_EQ(s.outputs[1].rule->maxVolume, 60);
  ASSERT_TRUE(s.settings);
  EXPECT_TRUE(s.settings->hearing);
  EXPECT_EQ(s.settings->systemEQ[9], -3);
  EXPECT_EQ(s.settings->keyStep, config.keyStep);
  EXPECT_EQ(s.quiet.enabled, false);
  EXPECT_EQ(s.quiet.start, "21:30");
  EXPECT_EQ(s.quiet.end, "06:05");
  EXPECT_FALSE(s.ducking);  // on, but nobody calls
}

}  // namespace
}  // namespace quorel

namespace quorel {
namespace {

// Which applications get a processing node, and with which chain.
TEST(Mixer, ProcessingNodesFollowTheSettings) {
  struct Case {
    const char* what;
    std::function<void(Config&)> change;
    std::vector<std::string> processed;  // application keys with a node
  };
  const auto musicEQ = [](Config& c) { c.apps["org.example.Music"].eq[0] = 6; };
  const Case cases[] = {
      {"neutral: no node", [](Config&) {}, {}},
      {"volume below 100 and mute stay on the stream", [](Config& c) {
         c.apps["org.example.Music"].volume = 50;
         c.apps["org.example.Chat"].muted = true;
       }, {}},
      {"an equaliser gain", musicEQ, {"org.example.Music"}},
      {"a boost above 100", [](Config& c) { c.apps["org.example.Chat"].volume = 150; }, {"org.example.Chat"}},
      {"balance, mono, automatic level, spike guard", [](Config& c) {
         c.apps["org.example.Music"].balance = -0.5f;
         c.apps["org.example.Chat"].mono = true;
         c.apps["com.example.Browser"].autoLevel = true;
       }, {"org.example.Music", "org.example.Chat", "com.example.Browser"}},
      {"the system equaliser: every application", [](Config& c) { c.systemEQ[9] = -3; },
       {"org.example.Music", "org.example.Chat", "com.example.Browser"}},
      {"the hearing log: every application", [](Config& c) { c.hearing = true; },
       {"org.example.Music", "org.example.Chat", "com.example.Browser"}},
      {"a correction for the default output: every application", [](Config& c) {
         c.setRule(DeviceRule{"test_sink", "Test sink", std::nullopt, std::nullopt, "Sennheiser HD 600"});
       }, {"org.example.Music", "org.example.Chat", "com.example.Browser"}},
      {"a correction for another output: only who plays there", [](Config& c) {
         c.setRule(DeviceRule{"usb_dac", "USB DAC", std::nullopt, std::nullopt, "Sennheiser HD 600"});
         c.apps["org.example.Chat"].outputUID = "usb_dac";
       }, {"org.example.Chat"}},
      {"an unmeasured model applies nothing", [](Config& c) {
         c.setRule(DeviceRule{"test_sink", "Test sink", std::nullopt, std::nullopt, "Beats Solo 4"});
       }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Config config;
    c.change(config);
    Mixer mixer(config);
    mixer.observe(fakeGraph(), at());
    std::vector<std::string> got;
    for (const ProcessingNode& n : mixer.processing(at())) got.push_back(n.app);
    EXPECT_EQ(got, c.processed);
  }
}

TEST(Mixer, ProcessingChainCarriesSettingsGainSystemEQAndCorrection) {
  Config config;
  config.systemEQ[0] = 2;
  config.setRule(DeviceRule{"usb_dac", "USB DAC", std::nullopt, 80, "Sennheiser HD 600"});
  AppSettings& music = config.apps["org.example.Music"];
  music.volume = 150;  // held at 80 by the rule of usb_dac
  music.muted = true;
  music.balance = 0.25f;
  music.mono = true;
  music.spikeGuard = true;
  music.eq[3] = -4;
  music.outputUID = "usb_dac";
  Mixer mixer(config);
  mixer.observe(fakeGraph(), at());
  const auto nodes = mixer.processing(at());
  ASSERT_FALSE(nodes.empty());
  const ProcessingNode& n = nodes[0];
  EXPECT_EQ(n.app, "org.example.Music");
  EXPECT_EQ(n.description, "Quorel: Music");
  EXPECT_EQ(n.output, "usb_dac");
  const ProcessingChain want = ProcessingChain::forNode(music, AppSettings::gain(80), config.systemEQ,
                                                       Headphones::correction("Sennheiser HD 600"));
  EXPECT_EQ(n.chain, want);
  EXPECT_EQ(n.chain.settings.gain, 1);  // 80 % is on the stream's own volume
  EXPECT_TRUE(n.chain.settings.muted);
  EXPECT_GT(n.chain.correctionSize, 2u);
  // An application on the default output (no correction there) gets the system equaliser only.
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[1].output, "");
  EXPECT_EQ(nodes[1].chain.correctionSize, 2u);
  EXPECT_EQ(nodes[1].chain.systemEQ, config.systemEQ);
}

// Level meters watch the streams themselves until an application's node works (its meter then
// covers them): never both, never neither.
TEST(Mixer, PeakWatchesCoverStreamsWithoutAWorkingNode) {
  Config config;
  config.apps["org.example.Chat"].eq[5] = 3;
  Graph g = fakeGraph();
  Mixer mixer = settled(config, g);
  const std::vector<PeakWatch> all{
      {"org.example.Music", 20}, {"org.example.Music", 22}, {"org.example.Chat", 21}, {"com.example.Browser", 23}};
  EXPECT_EQ(mixer.peakWatches(), all);  // Chat's node does not exist yet
  const std::string sink = processingSinkName("org.example.Chat");
  Graph::Device node = device(30, sink, "Quorel: Chat");
  node.own = true;
  g.sinks.push_back(node);
  mixer.observe(g, at());
  EXPECT_EQ(mixer.peakWatches(), (std::vector<PeakWatch>{all[0], all[1], all[3]}));
  g.nodeProblems[sink] = "cannot connect";
  mixer.observe(g, at());
  EXPECT_EQ(mixer.peakWatches(), all);  // a node that does not work meters nothing
}

// A processed stream is moved into its node and keeps its gain up to unity and its mute on its
// own volume, on the way in and there; the node adds only the boost. So nothing is louder when
// the node goes, and the stream goes back to the device as it is.
TEST(Mixer, ProcessedStreamsKeepTheirVolumeUpToUnityAndTheirMute) {
  Config config;
  config.apps["org.example.Chat"].volume = 200;
  config.apps["org.example.Chat"].muted = true;
  config.apps["org.example.Chat"].eq[5] = 3;
  Graph g = fakeGraph();
  g.streams = {stream(21, "org.example.Chat", "Chat", 2)};
  Mixer mixer = settled(config, g);
  // No node yet: the stream keeps the gain it would have without one (muted here).
  g.streams[0].props = Graph::Props{{4, 4}, 1, true};
  mixer.observe(g, at());
  EXPECT_EQ(mixer.reconcile(at()), std::vector<Action>{});
  // The node appears: the stream drops to unity, still muted, and moves in; the node has the boost.
  const std::string sink = processingSinkName("org.example.Chat");
  Graph::Device node = device(30, sink, "Quorel: Chat");
  node.own = true;
  g.sinks.push_back(node);
  mixer.observe(g, at());
  EXPECT_EQ(mixer.reconcile(at()), (std::vector<Action>{SetStreamProps{21, {1, 1}, true}, SetStreamTarget{21, sink}}));
  g.streams[0].target = sink;
  g.streams[0].props = Graph::Props{{1, 1}, 1, true};
  mixer.observe(g, at());
  EXPECT_EQ(mixer.reconcile(at()), std::vector<Action>{});
  ASSERT_EQ(mixer.processing(at()).size(), 1u);
  EXPECT_EQ(mixer.processing(at())[0].chain.settings.gain, 4);
  EXPECT_TRUE(mixer.processing(at())[0].chain.settings.muted);
  EXPECT_FALSE(mixer.state(at()).outputs.empty());
  for (const auto& o : mixer.state(at()).outputs) EXPECT_NE(o, "Quorel: Chat");
  // Another tool lowers and unmutes the stream in its node: that is the new volume and mute, and
  // the stream's volume is now all of the gain.
  g.streams[0].props = Graph::Props{{0.25f, 0.25f}, 1, false};
  mixer.observe(g, at(2s));
  EXPECT_EQ(mixer.config().settings("org.example.Chat").volume, 50);
  EXPECT_FALSE(mixer.config().settings("org.example.Chat").muted);
  EXPECT_EQ(mixer.reconcile(at(2s)), std::vector<Action>{});
  EXPECT_EQ(mixer.processing(at(2s))[0].chain.settings.gain, 1);
  EXPECT_EQ(mixer.processing(at(2s))[0].chain.settings.inputGain, 0.25f);
  const auto processingOf = [&] {
    const MixerStatus status = mixer.status(at(2s));
    const auto chat = std::find_if(status.applications.begin(), status.applications.end(),
                                   [](const MixerStatus::Application& a) { return a.id == "org.example.Chat"; });
    return chat == status.applications.end() ? std::nullopt : chat->processing;
  };
  ASSERT_TRUE(processingOf());
  EXPECT_EQ(processingOf()->latency, 0);  // a working node adds no frames
  // The node cannot work: the stream goes back to the device at the volume it already has.
  g.nodeProblems[sink] = "cannot connect";
  mixer.observe(g, at(2s));
  EXPECT_EQ(mixer.reconcile(at(2s)), (std::vector<Action>{SetStreamTarget{21, std::nullopt}}));
  ASSERT_TRUE(processingOf());
  EXPECT_EQ(processingOf()->latency, std::nullopt);  // nor any figure for one that does not work
}

// While an application records from an input, the others duck to the configured level; a
// recording of a sink (a meter, a recorder of the output) is no call.
TEST(Mixer, DucksOthersDuringACall) {
  struct Case {
    const char* what;
    bool fromSink;
    bool running;
    bool ducking;
    float musicGain;
  };
  const Case cases[] = {
      {"a call", false, true, true, 0.3f},
      {"ducking off", false, true, false, 1},
      {"a recording of a sink", true, true, true, 1},
      {"a paused call", false, false, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Config config;
    config.ducking = c.ducking;
    Graph g = fakeGraph();
    Graph::Recording call;
    call.serial = 40;
    call.properties.emplace(Graph::Keys::applicationId, "org.example.Chat");
    call.running = c.running;
    call.fromSink = c.fromSink;
    g.recordings.push_back(call);
    Mixer mixer(config);
    mixer.observe(g, at());
    EXPECT_FLOAT_EQ(mixer.gain("org.example.Music", at()), c.musicGain);
    EXPECT_FLOAT_EQ(mixer.gain("org.example.Chat", at()), 1);  // the caller itself is not ducked
    // The status shows ducking only while it acts, with the percent the others then play at.
    const MixerStatus status = mixer.status(at());
    const bool ducked = c.musicGain < 1;
    EXPECT_EQ(status.ducking.has_value(), ducked);
    if (ducked) {
      EXPECT_EQ(status.ducking->level, 30);
    }
    for (const MixerStatus::Application& a : status.applications) {
      SCOPED_TRACE(a.id);
      if (ducked && a.id != "org.example.Chat") {
        EXPECT_EQ(a.duckedVolume, 55);  // 100 % at a gain of 0.3 sounds like 55 % (square law)
      } else {
        EXPECT_FALSE(a.duckedVolume);
      }
    }
  }
}

}  // namespace
}  // namespace quorel

namespace quorel {
namespace {

Configure::Change configureChange(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  auto change = Configure::read(json::Node(*value, "configure"));
  EXPECT_TRUE(change) << text;
  return change ? *change : Configure::Change{};
}

TEST(Mixer, ConfigureResolvesNamesAndCountsAChange) {
  Mixer mixer = settled();
  const auto revision = mixer.configRevision();
  const CommandOutcome mono = mixer.configure(configureChange(R"({"app":"music","settings":{"mono":true}})"));
  EXPECT_EQ(mono, (CommandOutcome{true, "Music: settings changed"}));
  EXPECT_TRUE(mixer.config().settings("org.example.Music").mono);
  EXPECT_GT(mixer.configRevision(), revision);
  EXPECT_TRUE(mixer.needsProcessing("org.example.Music"));

  // A device by its description; the rule keeps the node name and the description.
  EXPECT_EQ(mixer.configure(configureChange(R"({"device":"USB DAC","rule":{"maxVolume":30}})")),
            (CommandOutcome{true, "USB DAC: rule set"}));
  ASSERT_TRUE(mixer.config().rule("usb_dac"));
  EXPECT_EQ(mixer.config().rule("usb_dac")->deviceName, "USB DAC");

  struct Row {
    const char* request;
    const char* message;
  } refused[] = {
      {R"({"app":"org.example.Gone","settings":{"mono":true}})", "unknown application: org.example.Gone — applications are: \"Music\" (org.example.Music), \"Chat\" (org.example.Chat), \"Browser\" (com.example.Browser)"},
      {R"({"device":"Nowhere","rule":{"maxVolume":30}})", "unknown output device: Nowhere — outputs are: \"Test sink\" (test_sink), \"USB DAC\" (usb_dac)"},
      {R"({"app":"music","settings":{"eqPreset":"Bass bost"}})",
       "settings.eqPreset: unknown preset: Bass bost — did you mean \"Bass boost\"?"},
      {R"({"device":"usb dac","rule":{"headphone":"HD 6000"},"merge":true})",
       "rule.headphone: unknown headphone model \"HD 6000\"; did you mean Sennheiser HD 600? ('quorel headphones list' "
       "lists the models, 'quorel correction list' the imported corrections)"},
      {R"({"app":"music","settings":{"eq":[1]}})", "settings.eq: expected 10 gains in dB, got an array"},
  };
  for (const Row& row : refused) {
    SCOPED_TRACE(row.request);
    const auto before = mixer.configRevision();
    const CommandOutcome outcome = mixer.configure(configureChange(row.request));
    EXPECT_FALSE(outcome.done);
    EXPECT_EQ(outcome.message, row.message);
    EXPECT_EQ(mixer.configRevision(), before);
  }
}

TEST(Mixer, ConfigureMergesARuleAndTakesNamesInAnyCase) {
  Mixer mixer = settled();
  auto rule = [&] { return mixer.config().rule("usb_dac"); };
  ASSERT_TRUE(mixer.configure(configureChange(R"({"device":"USB DAC","rule":{"maxVolume":30}})")).done);
  // Merging keeps the ceiling and adds the model, found in any case.
  ASSERT_TRUE(mixer.configure(configureChange(
                                  R"({"device":"usb dac","rule":{"headphone":"sennheiser hd 600"},"merge":true})"))
                  .done);
  ASSERT_TRUE(rule());
  EXPECT_EQ(rule()->maxVolume, 30);
  EXPECT_EQ(rule()->headphone, "Sennheiser HD 600");
  // null removes one field; the rule goes when nothing is left.
  ASSERT_TRUE(mixer.configure(configureChange(R"({"device":"USB DAC","rule":{"maxVolume":null},"merge":true})")).done);
  ASSERT_TRUE(rule());
  EXPECT_EQ(rule()->maxVolume, std::nullopt);
  EXPECT_EQ(rule()->headphone, "Sennheiser HD 600");
  ASSERT_TRUE(mixer.configure(configureChange(R"({"device":"USB DAC","rule":{"headphone":null},"merge":true})")).done);
  EXPECT_FALSE(rule());
  // Without merging, a rule replaces the one before.
  ASSERT_TRUE(mixer.configure(configureChange(R"({"device":"USB DAC","rule":{"maxVolume":30}})")).done);
  ASSERT_TRUE(mixer.configure(configureChange(R"({"device":"USB DAC","rule":{"headphone":""}})")).done);
  EXPECT_EQ(rule()->maxVolume, std::nullopt);

  ASSERT_TRUE(mixer.configure(configureChange(R"({"app":"music","settings":{"eqPreset":"bass BOOST"}})")).done);
  EXPECT_EQ(mixer.config().settings("org.example.Music").eqPreset, "Bass boost");
  EXPECT_EQ(mixer.config().settings("org.example.Music").eq, *EQ::preset("Bass boost"));
}

// A storage that keeps the corrections in memory, as the service's folder would, and counts its
// writes; `refuse` makes it fail.
struct FakeStorage {
  std::vector<HeadphoneCorrection> kept;
  int writes = 0;
  std::optional<std::string> refuse;
  Mixer::CorrectionStorage storage() {
    return {.store = [this](const HeadphoneCorrection& c) -> Mixer::CorrectionStorage::Result {
              if (refuse) return std::unexpected(*refuse);
              ++writes;
              if (auto i = Configure::findImported(kept, c.name)) {
                kept[*i] = c;
              } else {
                kept.push_back(c);
              }
              return kept;
            },
            .remove = [this](const std::string& name) -> Mixer::CorrectionStorage::Result {
              ++writes;
              std::erase_if(kept, [&](const HeadphoneCorrection& c) { return c.name == name; });
              return kept;
            }};
  }
};

std::string importRequest(std::string_view name, std::string_view text, std::optional<std::string_view> device) {
  json::Value v = Configure::write(Configure::CorrectionChange{
      .kind = Configure::CorrectionChange::Kind::import, .name = std::string(name), .text = std::string(text),
      .device = device ? std::optional<std::string>(*device) : std::nullopt});
  return json::dump(v);
}

TEST(Mixer, ImportsACorrectionAndMakesItTheDevices) {
  Mixer mixer = settled();
  FakeStorage fake;
  const auto storage = fake.storage();
  const std::string text = "Preamp: -6.1 dB\nFilter 1: ON PK Fc 1000 Hz Gain -12 dB Q 1\nFilter 2: ON HSC Fc 8000 Hz Gain 2 dB Q 0.7\n";

  const CommandOutcome done = mixer.configure(configureChange(importRequest(" My HD 600 ", text, "usb dac")), &storage);
  EXPECT_EQ(done, (CommandOutcome{true, "imported \"My HD 600\" (preamp -6.1 dB, 2 filters); USB DAC uses it"}));
  ASSERT_EQ(fake.kept.size(), 1u);
  EXPECT_EQ(fake.kept[0], *HeadphoneCorrection::parse("My HD 600", text));
  EXPECT_EQ(mixer.imported(), fake.kept);
  // The rule names it, and the output's correction is it.
  ASSERT_TRUE(mixer.config().rule("usb_dac"));
  EXPECT_EQ(mixer.config().rule("usb_dac")->headphone, "My HD 600");
  const auto correction = mixer.correction("usb_dac");
  ASSERT_TRUE(correction && correction->applies());
  EXPECT_EQ(correction->source, "imported");
  EXPECT_EQ(*correction->correction, fake.kept[0]);
  // The status lists it, and the output shows it.
  const MixerStatus status = mixer.status(at());
  ASSERT_TRUE(status.corrections);
  EXPECT_EQ(*status.corrections, (std::vector<MixerStatus::Correction>{{.name = "My HD 600", .preamp = -6.1f, .filters = 2}}));
  EXPECT_EQ(status.outputs[1].headphone->text, "My HD 600 (named by the device rule; imported)");

  // Again in another case, without a device: it replaces the first, the rule still names it.
  const CommandOutcome again = mixer.configure(
      configureChange(importRequest("my hd 600", "Filter 1: ON PK Fc 500 Hz Gain -3 dB Q 2", std::nullopt)), &storage);
  EXPECT_EQ(again.message, "imported \"my hd 600\" (preamp 0.0 dB, 1 filter) in place of the earlier one; USB DAC uses it");
  ASSERT_EQ(fake.kept.size(), 1u);
  EXPECT_EQ(mixer.correction("usb_dac")->correction->filters.size(), 1u);
  // A rule may name it in any case, like a built-in model.
  ASSERT_TRUE(mixer.configure(configureChange(R"({"device":"Test sink","rule":{"headphone":"MY HD 600"},"merge":true})")).done);
  EXPECT_EQ(mixer.config().rule("test_sink")->headphone, "my hd 600");

  // Removed: the rules stay and apply nothing, and say which name they miss.
  const CommandOutcome removed = mixer.configure(configureChange(R"({"correction":{"remove":"MY HD 600"}})"), &storage);
  EXPECT_EQ(removed.message,
            "removed \"my hd 600\"; the rules of USB DAC and Test sink still name it and get no correction until another "
            "is chosen (quorel correction DEVICE auto|MODEL)");
  EXPECT_TRUE(fake.kept.empty());
  EXPECT_TRUE(mixer.imported().empty());
  EXPECT_FALSE(mixer.status(at()).corrections);
  const auto orphan = mixer.correction("usb_dac");
  ASSERT_TRUE(orphan);
  EXPECT_FALSE(orphan->applies());
  EXPECT_EQ(orphan->note,
            "no built-in model or imported correction is named \"My HD 600\" (did you mean \"Sennheiser HD 600\"?); no "
            "correction applied");
}

TEST(Mixer, RefusesAnImportBeforeStoringIt) {
  Mixer mixer = settled();
  FakeStorage fake;
  const auto storage = fake.storage();
  const std::string filter = "Filter 1: ON PK Fc 1000 Hz Gain -3 dB Q 1";
  struct Row {
    const char* what;
    std::string request;
    std::string message;
  } rows[] = {
      {"an unknown device: nothing stored", importRequest("Mine", filter, "Nowhere"),
       "unknown output device: Nowhere — outputs are: \"Test sink\" (test_sink), \"USB DAC\" (usb_dac)"},
      {"no filter line", importRequest("Mine", "Preamp: -3 dB\nFilter 1: ON PK Fc 1kHz Gain -3 dB", std::nullopt),
       "the text of \"Mine\" holds no filter line (\"Filter 1: ON PK Fc 1000 Hz Gain -3 dB Q 1\"); nothing imported"},
      {"a built-in model's name", importRequest("sennheiser HD 600", filter, std::nullopt),
       "\"Sennheiser HD 600\" is a model of the built-in table; choose another name for the imported correction (such "
       "as \"Sennheiser HD 600 (mine)\")"},
      {"a word of the command", importRequest("Auto", filter, std::nullopt),
       "\"Auto\" is a word of 'quorel correction' (auto guesses the model, none asks for no correction); choose "
       "another name"},
      {"removing an unknown one", R"({"correction":{"remove":"Mine"}})",
       "unknown imported correction: Mine — no correction is imported (import one with: quorel correction DEVICE --file "
       "FILE)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const CommandOutcome outcome = mixer.configure(configureChange(row.request), &storage);
    EXPECT_FALSE(outcome.done);
    EXPECT_EQ(outcome.message, row.message);
    EXPECT_EQ(fake.writes, 0);
    EXPECT_FALSE(mixer.config().rule("usb_dac"));
  }
  // Without a place to keep it, and when the place refuses.
  EXPECT_FALSE(mixer.configure(configureChange(importRequest("Mine", filter, std::nullopt))).done);
  fake.refuse = "cannot write /x/mine.json: No space left on device";
  EXPECT_EQ(mixer.configure(configureChange(importRequest("Mine", filter, "USB DAC")), &storage),
            (CommandOutcome{false, "cannot store \"Mine\": cannot write /x/mine.json: No space left on device"}));
  EXPECT_FALSE(mixer.config().rule("usb_dac"));
  EXPECT_TRUE(mixer.imported().empty());

  // A removal names the near ones.
  fake.refuse.reset();
  ASSERT_TRUE(mixer.configure(configureChange(importRequest("My HD 600", filter, std::nullopt)), &storage).done);
  EXPECT_EQ(mixer.configure(configureChange(R"({"correction":{"remove":"My HD 60"}})"), &storage).message,
            "unknown imported correction: My HD 60 — did you mean \"My HD 600\"?");
}

TEST(Mixer, SetsAnOutputsOwnVolumeOnTheCubicScale) {
  Mixer mixer = settled();
  EXPECT_EQ(mixer.setOutput("USB DAC", 50, std::nullopt), (CommandOutcome{true, "USB DAC: volume 50%"}));
  EXPECT_EQ(mixer.reconcile(at()), (std::vector<Action>{SetDeviceVolume{11, {0.125f, 0.125f}, false}}));
  EXPECT_EQ(mixer.setOutput("test_sink", std::nullopt, true), (CommandOutcome{true, "Test sink: muted"}));
  EXPECT_EQ(mixer.reconcile(at()), (std::vector<Action>{SetDeviceMute{10, true}}));
  EXPECT_FALSE(mixer.setOutput("Nowhere", 10, std::nullopt).done);
}

TEST(Mixer, VolumeKeysFollowTheKeyMode) {
  using Press = ControlProtocol::KeyRequest::Press;
  using Out = ControlProtocol::OutputRequest;
  const LinkCommand up = LinkCommand::ChangeVolume{"front", 5};
  const LinkCommand down = LinkCommand::ChangeVolume{"front", -5};
  const LinkCommand toggle = LinkCommand::Mute{"front", std::nullopt};
  // The default output "test_sink" plays at linear 0.125: 50 % on the cubic scale.
  const Out systemUp{"test_sink", 55, std::nullopt};
  const Out systemDown{"test_sink", 45, std::nullopt};
  const Out systemMute{"test_sink", std::nullopt, true};
  struct Row {
    KeyMode mode;
    bool alt;
    Press press;
    Mixer::KeyTarget want;
  } rows[] = {
      {KeyMode::off, false, Press::up, systemUp},        {KeyMode::off, true, Press::down, systemDown},
      {KeyMode::withOption, false, Press::mute, systemMute}, {KeyMode::withOption, true, Press::up, up},
      {KeyMode::always, false, Press::down, down},       {KeyMode::always, false, Press::mute, toggle},
      {KeyMode::always, true, Press::up, systemUp},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.mode.rawValue()) + (row.alt ? " with alt" : ""));
    Config c;
    c.keyMode = row.mode;
    c.keyStep = 5;
    const Mixer mixer = settled(c);
    auto target = mixer.keyPress({.press = row.press, .alt = row.alt});
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(*target, row.want);
  }

  // The step is held to 1 … 200 and the output's volume to 0 … 100.
  Config c;
  c.keyMode = KeyMode::off;
  c.keyStep = 400;
  Graph g = fakeGraph();
  EXPECT_EQ(settled(c, g).keyPress({.press = Press::up}), Mixer::KeyTarget(Out{"test_sink", 100, std::nullopt}));
  c.keyStep = -3;
  EXPECT_EQ(settled(c, g).keyPress({.press = Press::down}), Mixer::KeyTarget(Out{"test_sink", 49, std::nullopt}));
  g.defaultSink.reset();
  auto none = settled(c, g).keyPress({.press = Press::up});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no default output to change; outputs: Test sink, USB DAC");
}

TEST(Mixer, ForgetsAnApplicationsSettingsAfterItsLastStreamWhenRememberIsOff) {
  for (bool remember : {true, false}) {
    SCOPED_TRACE(remember ? "remember" : "forget");
    Config c;
    c.remember = remember;
    AppSettings quiet;
    quiet.volume = 30;
    c.set(quiet, "org.example.Chat");
    c.set(quiet, "org.example.Music");
    c.saveProfile("Evening");
    Mixer mixer = settled(c);
    Graph g = fakeGraph();
    std::erase_if(g.streams, [](const Graph::Stream& s) { return s.serial == 21; });  // Chat's only stream ends
    mixer.observe(g, at(1s));
    EXPECT_TRUE(mixer.forgetGone(at(1s)).empty());  // a next track would find them still there
    EXPECT_EQ(mixer.nextWake(at(1s)), remember ? std::nullopt : std::optional(t0 + 1s + Mixer::forgetDelay));
    const auto revision = mixer.configRevision();
    EXPECT_EQ(mixer.forgetGone(at(1s + Mixer::forgetDelay)),
              remember ? std::vector<std::string>{} : std::vector<std::string>{"Chat"});
    EXPECT_EQ(mixer.config().settings("org.example.Chat").volume, remember ? 30 : 100);
    EXPECT_EQ(mixer.configRevision(), revision + (remember ? 0 : 1));
    EXPECT_EQ(mixer.config().settings("org.example.Music").volume, 30);  // still playing
    EXPECT_EQ(mixer.config().profiles[0].apps.at("org.example.Chat").volume, 30);
  }

  // A stream that comes back in time keeps them; a lost sound server forgets nothing.
  Config c;
  c.remember = false;
  AppSettings quiet;
  quiet.volume = 30;
  c.set(quiet, "org.example.Chat");
  Mixer mixer = settled(c);
  Graph g = fakeGraph();
  Graph without = g;
  std::erase_if(without.streams, [](const Graph::Stream& s) { return s.serial == 21; });
  mixer.observe(without, at(1s));
  mixer.observe(g, at(2s));
  EXPECT_TRUE(mixer.forgetGone(at(10s)).empty());
  mixer.observe(Graph(), at(11s));
  EXPECT_TRUE(mixer.forgetGone(at(30s)).empty());
  EXPECT_EQ(mixer.config().settings("org.example.Chat").volume, 30);
}

TEST(Mixer, SoftwareLevelsOfAnOutputScaleWhatPlaysOnIt) {
  Config c;
  c.softwareVolumes["test_sink"] = 0.5f;  // a gain of 0.25
  c.softwareMuted = {"usb_dac"};
  AppSettings onDac;
  onDac.outputUID = "usb_dac";
  c.set(onDac, "org.example.Chat");
  AppSettings loud;
  loud.volume = 200;
  c.set(loud, "com.example.Browser");
  Mixer mixer(c);
  mixer.observe(fakeGraph(), at());
  EXPECT_FLOAT_EQ(mixer.gain("org.example.Music", at()), 0.25f);
  EXPECT_FLOAT_EQ(mixer.gain("org.example.Chat", at()), 0.0f);
  EXPECT_FLOAT_EQ(mixer.gain("com.example.Browser", at()), 1.0f);  // 4 × 0.25, in its processor
  EXPECT_DOUBLE_EQ(mixer.effectivePercent("org.example.Music", at()), 50.0);
  const auto actions = mixer.reconcile(at());
  EXPECT_THAT(actions, ::testing::Contains(Action(SetStreamProps{20, {0.25f, 0.25f}, false})));
  // Never louder than asked: a level above 1 counts as 1.
  c.softwareVolumes["test_sink"] = 3.0f;
  Mixer above(c);
  above.observe(fakeGraph(), at());
  EXPECT_FLOAT_EQ(above.gain("org.example.Music", at()), 1.0f);
}

// A processed application's stream keeps its part of the gain without the output's software level
// (the node applies that level after its processor), so the level counts once and the stream
// alone never plays louder than asked.
TEST(Mixer, SoftwareLevelOfAProcessedApplicationCountsOnceAfterItsNode) {
  struct Case {
    const char* name;
    std::int64_t volume;
    float stream, node;
  };
  const Case cases[] = {{"below unity", 50, 0.25f, 1.0f}, {"boosted", 150, 1.0f, 2.25f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.softwareVolumes["test_sink"] = 0.5f;  // a gain of 0.25
    AppSettings chat;
    chat.volume = c.volume;
    chat.mono = true;
    config.set(chat, "org.example.Chat");
    Graph g = fakeGraph();
    Graph::Device node = device(30, processingSinkName("org.example.Chat"), "Quorel: Chat");
    node.own = true;
    g.sinks.push_back(node);
    Mixer mixer(config);
    mixer.observe(g, at());
    EXPECT_FLOAT_EQ(mixer.streamGain("org.example.Chat", "test_sink", at()), c.stream);
    const std::vector<ProcessingNode> nodes = mixer.processing(at());
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_FLOAT_EQ(nodes[0].chain.settings.gain, c.node);
    EXPECT_FLOAT_EQ(nodes[0].chain.settings.inputGain, c.stream);
    EXPECT_FLOAT_EQ(nodes[0].outputGain, 0.25f);
    EXPECT_FLOAT_EQ(mixer.gain("org.example.Chat", at()), c.stream * c.node * 0.25f);
  }
}

}  // namespace
}  // namespace quorel
