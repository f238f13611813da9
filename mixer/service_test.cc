/*
 * Runs the whole mixer service on its own thread against an in-memory sound server and real files
 * in a temporary folder, and checks it from outside: through the control socket, the files, the
 * log and the gains in the fake graph. A test edits the shared graph and fires the change
 * callback; the service takes a snapshot and applies actions, which the fake writes back into that
 * graph. Since the work happens on another thread, results are mostly polled with eventually().
 * Delays and prepared files must be in place before start().
 */
#include "mixer/service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config/config_file.h"
#include "core/fs/file.h"
#include "core/json/json.h"
#include "mixer/control/client.h"
#include "mixer/control/protocol.h"
#include "mixer/mixer.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A sound server in memory: the test sets the graph; writes of Props come back as the server
// would echo them.
class FakeServer final : public SoundServer {
 public:
  // Shared by the fixture and the fake server, so the graph and the recorded actions outlive a
  // service and are still there for the next one in the same test. The mutex guards them while
  // both threads run.
  struct Shared {
    std::mutex mutex;
    Graph graph;
    std::vector<Action> applied;
    Changed changed;
  };
  // A restarted service builds a new fake over the same data. Replacing the callback here makes
  // later graph edits reach the service that runs now.
  FakeServer(std::shared_ptr<Shared> shared, Changed changed) : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mutex);
    shared_->changed = std::move(changed);
  }
  // Connecting always succeeds here. Tests stage a loss by clearing `connected` in the graph, and
  // the service's retry sets it again through this call.
  std::expected<void, std::string> connect() override {
    setConnected(true);
    return {};
  }
  void disconnect() override { setConnected(false); }
  Graph snapshot() override {
    std::lock_guard lock(shared_->mutex);
    return shared_->graph;
  }
  void apply(std::span<const Action> actions) override {
    {
      // The lock ends with this block, before changed() is called: a callback that took a snapshot
      // at once would lock the same non-recursive mutex again.
      std::lock_guard lock(shared_->mutex);
      for (const Action& a : actions) {
        shared_->applied.push_back(a);
        if (const auto* p = std::get_if<SetStreamProps>(&a)) {
          for (auto& s : shared_->graph.streams) {
            // Only stream volumes are echoed into the graph; other actions are just recorded. An
            // action for a serial no longer present changes nothing.
            if (s.serial == p->stream) s.props = Graph::Props{p->channelVolumes, 1, p->mute};
          }
        }
      }
    }
    shared_->changed();
  }

 private:
  void setConnected(bool connected) {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->graph.connected = connected;
    }
    shared_->changed();
  }
  std::shared_ptr<Shared> shared_;
};

// The serial also serves as id and start time, so a stream with a higher serial has the later
// start. The gain starts at 1 and unmuted, so any other gain shows that the service acted.
Graph::Stream stream(std::uint64_t serial, std::string app) {
  Graph::Stream s;
  s.serial = serial;
  s.id = static_cast<std::uint32_t>(serial);
  s.properties.emplace(Graph::Keys::applicationId, app);
  s.running = true;
  s.startedPlaying = serial;
  s.props = Graph::Props{{1, 1}, 1, false};
  return s;
}

// Waits (generously) until `condition` holds.
bool eventually(const std::function<bool()>& condition) {
  // 500 tries 10 ms apart make about five seconds, plus the time the condition itself takes. The
  // check after the loop catches what came true during the last sleep.
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// Gives each test an empty folder, one sink and one playing stream. start() and stop() can be
// paired several times within a test; the files, the graph and the log carry over from one run to
// the next.
class MixerServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folders.
    // Removing the folder first clears what a crashed run with the same id left.
    root_ = std::filesystem::temp_directory_path() / ("quorel-service-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    paths_.config = root_ / "config" / "quorel" / "config.json";
    paths_.stateFile = root_ / "data" / "group" / "state.json";
    paths_.sleepTimer = root_ / "state" / "quorel" / "sleep.json";
    paths_.hearingLog = root_ / "state" / "quorel" / "hearing.json";
    paths_.runtime = root_ / "run";
    Graph::Device sink;
    sink.serial = sink.id = 1;
    sink.name = "test_sink";
    sink.description = "Test sink";
    sink.props = Graph::Props{{1, 1}, 1, false};
    shared_->graph.sinks = {sink};
    shared_->graph.defaultSink = "test_sink";
    // Many tests rely on this one stream: they look for serial 10, index streams[0], or expect
    // exactly one application.
    shared_->graph.streams = {stream(10, "org.example.Music")};
  }
  void TearDown() override {
    // Must come before the folder is removed, since the service still works with its files until
    // it has stopped. It also joins the thread, as destroying a joinable std::thread ends the
    // process.
    stop();
    std::filesystem::remove_all(root_);
  }

  std::expected<std::unique_ptr<MixerService>, std::string> open() {
    MixerService::Options options;
    options.paths = paths_;
    // Lines arrive from the service's thread while logged() reads them on the test's, hence the
    // lock around log_.
    options.log = [this](std::string_view line) {
      std::lock_guard lock(logMutex_);
      log_.emplace_back(line);
    };
    options.saveDelay = saveDelay_;
    options.reloadDelay = reloadDelay_;
    // The factory holds its own reference to the shared data, so it does not depend on the
    // fixture's member when it is called.
    return MixerService::open(options, [shared = shared_](SoundServer::Changed changed, SoundServer::Log) {
      return std::make_unique<FakeServer>(shared, std::move(changed));
    });
  }
  void start() {
    auto service = open();
    ASSERT_TRUE(service) << service.error();
    service_ = std::move(*service);
    thread_ = std::thread([this] { service_->run(false); });
    // The first state file shows that the loop runs and has published once, so some tests then
    // check start-up lines without polling. stop() leaves no state file behind, so after a restart
    // this waits for a new one.
    ASSERT_TRUE(eventually([this] { return std::filesystem::exists(paths_.stateFile); }));
  }
  void stop() {
    // Tests call this midway and TearDown() calls it again, so having no service is a normal case.
    if (!service_) return;
    service_->stop();
    // run() uses the service until the thread ends, so the join has to come before the reset.
    thread_.join();
    service_.reset();
  }
  // Plays a change made outside the mixer. The service learns of it only through the callback, and
  // two quick calls may end up in one snapshot.
  void setGraph(const std::function<void(Graph&)>& change) {
    {
      std::lock_guard lock(shared_->mutex);
      change(shared_->graph);
    }
    shared_->changed();
  }
  // A failed exchange fails the test here and yields an empty value. An answer that is not JSON
  // gives the same value, so the caller's own comparisons report it.
  json::Value request(const std::string& line) {
    auto answer = controlRequest(paths_.socket(), line);
    EXPECT_TRUE(answer) << answer.error().message;
    return answer ? json::parse(*answer).value_or(json::Value()) : json::Value();
  }
  // Gives nothing while the file is missing or does not decode, so callers test the result before
  // they look inside.
  std::optional<PublicState> state() {
    auto bytes = fs::readFile(paths_.stateFile);
    if (!bytes) return std::nullopt;
    auto s = PublicState::decode(*bytes);
    return s ? std::optional(*s) : std::nullopt;
  }
  // Reads the first channel only. An unknown serial gives -1, which matches none of the expected
  // gains, so polling for a stream that is not there yet just goes on.
  float streamGain(std::uint64_t serial) {
    std::lock_guard lock(shared_->mutex);
    for (const auto& s : shared_->graph.streams) {
      if (s.serial == serial) return s.props->channelVolumes[0];
    }
    return -1;
  }
  // Searches every line since the fixture was made. A restart does not clear the log, so text from
  // an earlier run matches too.
  bool logged(std::string_view text) {
    std::lock_guard lock(logMutex_);
    for (const auto& line : log_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::filesystem::path root_;
  MixerPaths paths_;
  // open() copies both delays into the options, so a test that changes them must do so before
  // start().
  std::chrono::milliseconds saveDelay_ = 20ms;
  std::chrono::milliseconds reloadDelay_ = 20ms;
  std::shared_ptr<FakeServer::Shared> shared_ = std::make_shared<FakeServer::Shared>();
  std::unique_ptr<MixerService> service_;
  std::thread thread_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

TEST_F(MixerServiceTest, PublishesTheStateAndOnlyWhenItChanges) {
  start();
  ASSERT_TRUE(eventually([this] { return state() && state()->apps.size() == 1; }));
  EXPECT_EQ(state()->output, "Test sink");
  // The test compares the file's inode before and after the change: the same inode is taken as the
  // sign that the file was not replaced.
  struct stat before {};
  ::stat(paths_.stateFile.c_str(), &before);
  // A change that does not show in the state leaves the file alone.
  setGraph([](Graph& g) { g.streams[0].properties.emplace(Graph::Keys::mediaName, "Song"); });
  // The media name appears in the status but not in the public state. Finding it here shows that
  // the service has already taken in the change.
  EXPECT_EQ(request(ControlProtocol::statusRequest())["status"]["applications"][0]["streams"][0]["media"], "Song");
  struct stat after {};
  ::stat(paths_.stateFile.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  setGraph([](Graph& g) { g.streams.push_back(stream(11, "org.example.Chat")); });
  EXPECT_TRUE(eventually([this] { return state() && state()->apps.size() == 2; }));
  stop();
  EXPECT_FALSE(std::filesystem::exists(paths_.stateFile));  // no stale state without a mixer
}

TEST_F(MixerServiceTest, LinksChangeStreamsAndAreSaved) {
  start();
  auto answer = request(ControlProtocol::linkRequest("volume?app=org.example.Music&value=50"));
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["message"], "org.example.Music: volume 50%");
  EXPECT_EQ(answer["command"]["command"], "setVolume");
  // The gain is the square of the volume's share: 50% gives 0.5 * 0.5 = 0.25. A float holds 0.25
  // exactly, so plain equality works here, while gains such as 0.09 need a tolerance.
  EXPECT_TRUE(eventually([this] { return streamGain(10) == 0.25f; }));
  EXPECT_TRUE(eventually([this] { return state() && state()->apps.at(0).volume == 50; }));
  // The save follows the change after a delay, so the file is polled until it decodes with the new
  // volume.
  ASSERT_TRUE(eventually([this] {
    auto c = loadConfig(paths_.config);
    return c && c->settings("org.example.Music").volume == 50;
  }));
  struct stat st {};
  ::stat(paths_.config.c_str(), &st);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the configuration holds the remote token

  struct Row {
    std::string line;
    std::string error;
  };
  // Each row fails for a different reason: an application nobody knows, a word that is no command,
  // a link of the wrong type, and a line that is not JSON. Each must come back as an answer, not
  // end the service.
  for (const Row& row : std::vector<Row>{
           {ControlProtocol::linkRequest("mute?app=org.example.Nobody"), "unknown application: org.example.Nobody"},
           {ControlProtocol::linkRequest("reboot"), "not a link command: quorel://reboot"},
           {R"({"link":1})", "\"link\" must be a text, got 1"},
           {"garbage", "not JSON"},
       }) {
    SCOPED_TRACE(row.line);
    auto failed = request(row.line);
    EXPECT_EQ(failed["ok"], false);
    EXPECT_THAT(failed["error"].get<std::string>(), HasSubstr(row.error));
  }
  EXPECT_EQ(request(ControlProtocol::statusRequest())["ok"], true);  // still serving
}

TEST_F(MixerServiceTest, HandEditsAreFollowedAndBadOnesKept) {
  start();
  Config edited;
  edited.apps["org.example.Music"].volume = 30;
  // Written past the service, as an editor would do it, so only the watching of the file can bring
  // the new volume in.
  ASSERT_TRUE(saveConfig(paths_.config, edited));
  // 30% gives 0.3 * 0.3 = 0.09, compared with a tolerance because floats cannot hold it exactly.
  EXPECT_TRUE(eventually([this] { return std::abs(streamGain(10) - 0.09f) < 1e-6f; }));
  EXPECT_TRUE(logged("configuration read again"));

  const std::string broken = R"({"apps":{"org.example.Music":{"volume":"loud"}}})";
  ASSERT_TRUE(fs::writeFileAtomically(paths_.config, broken, 0600));
  EXPECT_TRUE(eventually([this] { return logged(R"(apps["org.example.Music"].volume: expected an integer)"); }));
  // The running configuration is kept, and a change is not saved over the user's file.
  request(ControlProtocol::linkRequest("volume?app=org.example.Music&value=80"));
  EXPECT_TRUE(eventually([this] { return logged("not saving the configuration"); }));
  EXPECT_EQ(fs::readFile(paths_.config), broken);
  EXPECT_THAT(request(ControlProtocol::statusRequest())["status"]["configProblem"].get<std::string>(),
              HasSubstr("does not decode"));
  // The link still acts on the running stream, 0.8 * 0.8 = 0.64, although the file keeps its
  // broken text.
  EXPECT_TRUE(eventually([this] { return std::abs(streamGain(10) - 0.64f) < 1e-6f; }));
}

// A file that does not decode at start leaves every stream as it is (no default settings are
// applied), says where it is wrong, refuses changes, and is followed once it is fixed.
TEST_F(MixerServiceTest, BadFileAtStartLeavesTheStreamsAloneUntilItIsFixed) {
  std::filesystem::create_directories(paths_.config.parent_path());
  const std::string broken = R"({"apps":{"org.example.Music":{"volume":"loud"}}})";
  ASSERT_TRUE(fs::writeFileAtomically(paths_.config, broken, 0600));
  // No lock is needed before start(), as no service thread exists yet. A gain of 0.3 and a set
  // mute differ from the defaults, so applying default settings would show.
  shared_->graph.streams[0].props = Graph::Props{{0.3f, 0.3f}, 1, true};  // set by another tool
  start();
  EXPECT_TRUE(logged(R"(apps["org.example.Music"].volume: expected an integer)"));
  EXPECT_THAT(request(ControlProtocol::statusRequest())["status"]["configProblem"].get<std::string>(),
              HasSubstr("every stream is left as it is"));
  // The three lines cover the separate ways to change something: a link, an application's settings
  // and the output device. Each has to be refused with the reason.
  for (const std::string& line :
       {ControlProtocol::linkRequest("volume?app=org.example.Music&value=50"),
        std::string(R"({"configure":{"app":"org.example.Music","settings":{"mono":true}}})"),
        std::string(R"({"output":{"device":"test_sink","volume":20}})")}) {
    SCOPED_TRACE(line);
    auto refused = request(line);
    EXPECT_EQ(refused["ok"], false);
    EXPECT_THAT(refused.value("error", ""), HasSubstr("does not decode"));
  }
  // Nothing is supposed to happen, so there is no event to wait for. The pause of 100 ms is five
  // times the save and reload delays of 20 ms, which leaves room for a wrong action to show up.
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard lock(shared_->mutex);
    EXPECT_TRUE(shared_->applied.empty());
    EXPECT_EQ(shared_->graph.streams[0].props, (Graph::Props{{0.3f, 0.3f}, 1, true}));
  }
  EXPECT_EQ(fs::readFile(paths_.config), broken);

  Config fixed;
  fixed.apps["org.example.Music"].volume = 50;
  ASSERT_TRUE(saveConfig(paths_.config, fixed));
  // The repaired file takes effect without a restart: 50% gives 0.25 where the stream had 0.3 and
  // was muted.
  EXPECT_TRUE(eventually([this] { return streamGain(10) == 0.25f; }));
  EXPECT_TRUE(logged("decodes now"));
  EXPECT_EQ(request(ControlProtocol::linkRequest("mute?app=org.example.Music"))["ok"], true);
  EXPECT_FALSE(request(ControlProtocol::statusRequest())["status"].contains("configProblem"));
}

// A link and a hand edit within the save delay both survive, whether the edit is read before the
// save (the pending change goes on top of it) or the save comes first (it reads the file and
// merges before writing).
TEST_F(MixerServiceTest, ALinkAndAHandEditWithinTheSaveDelayBothSurvive) {
  struct Case {
    const char* what;
    std::chrono::milliseconds saveDelay, reloadDelay;
  };
  // The delays lie far apart, 1500 ms against 20 ms, so the shorter one decides whether the reload
  // or the save runs first.
  for (const Case& row : {Case{"the edit is read first", 1500ms, 20ms}, Case{"the save comes first", 20ms, 1500ms}}) {
    SCOPED_TRACE(row.what);
    saveDelay_ = row.saveDelay;
    reloadDelay_ = row.reloadDelay;
    std::filesystem::create_directories(paths_.config.parent_path());
    Config before;
    before.apps["org.example.Music"].volume = 80;
    ASSERT_TRUE(saveConfig(paths_.config, before));
    start();
    ASSERT_TRUE(eventually([this] { return std::abs(streamGain(10) - 0.64f) < 1e-6f; }));
    EXPECT_EQ(request(ControlProtocol::linkRequest("volume?app=org.example.Music&value=50"))["ok"], true);
    // The copy still says 80 for the music application while the link has just asked for 50. The
    // merge must keep 50 from the link and take the muted chat application and the ducking switch
    // from the edit.
    Config edited = before;  // edited by hand from the file as it was
    edited.apps["org.example.Chat"].muted = true;
    edited.ducking = false;
    ASSERT_TRUE(saveConfig(paths_.config, edited));
    EXPECT_TRUE(eventually([this] {
      auto c = loadConfig(paths_.config);
      return c && c->settings("org.example.Music").volume == 50 && c->settings("org.example.Chat").muted && !c->ducking;
    }));
    EXPECT_EQ(streamGain(10), 0.25f);
    // Stopping before the file is removed keeps the service from following the removal as one more
    // change. The next row then starts from its own file.
    stop();
    std::filesystem::remove(paths_.config);
  }
}

TEST_F(MixerServiceTest, SleepTimerSurvivesARestart) {
  start();
  request(ControlProtocol::linkRequest("sleep?minutes=45"));
  // The restart can only restore what is on disk, so the test waits for the file before it stops
  // the service.
  ASSERT_TRUE(eventually([this] { return std::filesystem::exists(paths_.sleepTimer); }));
  EXPECT_TRUE(eventually([this] { return state() && state()->sleepMinutesLeft == 45; }));
  stop();
  start();
  EXPECT_EQ(request(ControlProtocol::statusRequest())["status"]["sleep"]["minutesLeft"], 45);
  // Zero minutes ends the timer, and with no timer running the stored file is removed, so a later
  // start finds nothing to resume.
  request(ControlProtocol::linkRequest("sleep?minutes=0"));
  EXPECT_TRUE(eventually([this] { return !std::filesystem::exists(paths_.sleepTimer); }));
}

TEST_F(MixerServiceTest, OneMixerPerUser) {
  start();
  // Uses the same paths as the running service. The attempt has to fail with a reason, and the
  // last check makes sure that it did not take the control socket away from the first.
  auto second = open();
  ASSERT_FALSE(second);
  EXPECT_THAT(second.error(), HasSubstr("another mixer is running"));
  EXPECT_EQ(request(ControlProtocol::statusRequest())["ok"], true);
}

TEST_F(MixerServiceTest, ReappliesAfterTheServerComesBack) {
  Config config;
  config.apps["org.example.Music"].volume = 50;
  std::filesystem::create_directories(paths_.config.parent_path());
  ASSERT_TRUE(saveConfig(paths_.config, config));
  start();
  ASSERT_TRUE(eventually([this] { return streamGain(10) == 0.25f; }));
  // The server goes away and comes back with new serials and default volumes.
  setGraph([](Graph& g) {
    g.connected = false;
    g.streams.clear();
  });
  // The loss must be noticed before the new stream is put in. The retry, 100 ms after it, calls
  // the fake's connect(), which marks the graph as connected again.
  EXPECT_TRUE(eventually([this] { return logged("lost the sound server"); }));
  // The new stream has another serial and starts at gain 1, so 0.25 shows that the settings were
  // found by application and applied afresh.
  setGraph([](Graph& g) { g.streams = {stream(3, "org.example.Music")}; });
  EXPECT_TRUE(eventually([this] { return streamGain(3) == 0.25f; }));
}

// Ducking is logged once when a call starts and once when it ends, not on every graph change.
TEST_F(MixerServiceTest, LogsDuckingStartAndEnd) {
  start();
  // A running recording by a calling application is what starts the ducking here; taking it out of
  // the graph ends it.
  Graph::Recording call;
  call.serial = 20;
  call.id = 20;
  call.properties.emplace(Graph::Keys::applicationId, "us.zoom.xos");
  call.running = true;
  setGraph([&](Graph& g) { g.recordings = {call}; });
  EXPECT_TRUE(eventually([this] { return logged("ducking: in a call: us.zoom.xos; the other applications at 30%"); }));
  // Another stream appears while the call goes on: a graph change that must not log the start a
  // second time.
  setGraph([](Graph& g) { g.streams.push_back(stream(11, "org.example.Radio")); });
  setGraph([](Graph& g) { g.recordings.clear(); });
  EXPECT_TRUE(eventually([this] { return logged("ducking ended"); }));
  // Taken only after the last logged() call, which locks the same mutex and would otherwise block
  // forever.
  std::lock_guard lock(logMutex_);
  // The start line and the end line both begin with "ducking"; one more for the added stream would
  // make three.
  EXPECT_EQ(std::count_if(log_.begin(), log_.end(), [](const std::string& l) { return l.starts_with("ducking"); }), 2);
}

// A hearing log that exists but cannot be read is left as it is: the mixer says why and records
// nothing, rather than starting an empty log that would replace it.
TEST_F(MixerServiceTest, AnUnreadableHearingLogIsNeverReplaced) {
  std::filesystem::create_directories(paths_.config.parent_path());
  // Switches the hearing log on, so that the service has a reason to read it at start.
  ASSERT_TRUE(fs::writeFileAtomically(paths_.config, R"({"hearing":true})", 0600));
  std::filesystem::create_directories(paths_.hearingLog);  // a folder: reading it fails
  start();
  EXPECT_TRUE(eventually([this] { return logged("cannot read " + paths_.hearingLog.string()); }));
  // The checks come after the stop, so a write attempted on the way out would show as well.
  stop();
  EXPECT_TRUE(std::filesystem::is_directory(paths_.hearingLog));
  EXPECT_FALSE(logged("cannot write " + paths_.hearingLog.string()));
}

}  // namespace
}  // namespace quorel

namespace quorel {
namespace {

// What the mixer writes tells what the user listens to: its files are the user's alone.
TEST_F(MixerServiceTest, ItsFilesAndFoldersArePrivate) {
  // The state file's folder as an earlier version left it: readable by everyone.
  std::filesystem::create_directories(paths_.stateFile.parent_path());
  // Set explicitly, because the mode of a newly created folder depends on the process's umask. The
  // service then has to tighten an existing folder from 0755 to 0700.
  ASSERT_EQ(::chmod(paths_.stateFile.parent_path().c_str(), 0755), 0);
  start();
  ASSERT_TRUE(request(ControlProtocol::linkRequest("sleep?minutes=30"))["ok"].get<bool>());
  ASSERT_TRUE(eventually([this] { return std::filesystem::exists(paths_.sleepTimer); }));
  struct Row {
    std::filesystem::path path;
    mode_t mode;
  };
  // The test made only the state file's folder. The folders of the sleep timer and of the
  // configuration are created by the service, so their modes are its own choice.
  for (const Row& row : {Row{paths_.stateFile, 0600}, Row{paths_.stateFile.parent_path(), 0700},
                         Row{paths_.sleepTimer, 0600}, Row{paths_.sleepTimer.parent_path(), 0700},
                         Row{paths_.config.parent_path(), 0700}}) {
    SCOPED_TRACE(row.path.string());
    struct stat st {};
    ASSERT_EQ(::stat(row.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, row.mode);
  }
}

// A configuration that would block the reader (a FIFO) or never end (a link to /dev/zero) is
// refused unread like a bad file: reported with its path and reason, never written over, and a
// good file is followed again afterwards.
TEST_F(MixerServiceTest, AConfigurationThatIsNoRegularFileIsRefusedAndKept) {
  std::filesystem::create_directories(paths_.config.parent_path());
  ASSERT_EQ(::mkfifo(paths_.config.c_str(), 0600), 0);
  start();
  EXPECT_TRUE(logged(paths_.config.string() + ": cannot be read (not a regular file)"));
  EXPECT_THAT(request(ControlProtocol::statusRequest())["status"]["configProblem"].get<std::string>(),
              HasSubstr("not a regular file"));
  // Refused because no usable configuration has been read since the start, so there is nothing a
  // change could build on.
  EXPECT_EQ(request(ControlProtocol::linkRequest("volume?app=org.example.Music&value=50"))["ok"], false);
  EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(paths_.config)));

  // Removed: the defaults apply. Replaced by something unreadable: the running settings stay.
  std::filesystem::remove(paths_.config);
  EXPECT_TRUE(eventually([this] { return logged("the default settings now apply"); }));
  std::filesystem::create_symlink("/dev/zero", paths_.config);
  EXPECT_TRUE(eventually([this] { return logged("the running configuration is kept"); }));
  // Unlike before, valid settings are running, so the link is applied, 0.6 * 0.6 = 0.36, and only
  // the saving waits.
  request(ControlProtocol::linkRequest("volume?app=org.example.Music&value=60"));
  EXPECT_TRUE(eventually([this] { return std::abs(streamGain(10) - 0.36f) < 1e-6f; }));
  // symlink_status() looks at the link itself; a call that follows it would report the device
  // behind it, and the check could not tell whether the link was replaced.
  EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(paths_.config)));

  // A usable file again: it is followed, with the change not saved meanwhile on top, and saved.
  std::filesystem::remove(paths_.config);
  Config good;
  good.apps["org.example.Chat"].volume = 30;
  ASSERT_TRUE(saveConfig(paths_.config, good));
  // The new file names only the chat application, so a saved 60 for the music application can only
  // come from the change that was held back.
  EXPECT_TRUE(eventually([this] {
    auto c = loadConfig(paths_.config);
    return c && c->settings("org.example.Chat").volume == 30 && c->settings("org.example.Music").volume == 60;
  }));
  EXPECT_FALSE(request(ControlProtocol::statusRequest())["status"].contains("configProblem"));
  EXPECT_NEAR(streamGain(10), 0.36f, 1e-6f);
}

}  // namespace
}  // namespace quorel

namespace quorel {
namespace {

// Reads lines from a kept connection until one satisfies `wanted` (or about five seconds pass).
std::optional<json::Value> nextLine(ControlConnection& c, const std::function<bool(const json::Value&)>& wanted) {
  // Stays empty when the connection closes or the time runs out: returning true on a closed
  // connection only ends the polling.
  std::optional<json::Value> found;
  eventually([&] {
    auto lines = c.receive();
    if (!lines) return true;  // closed: give up
    // Lines that do not match are skipped, and those behind the match in the same batch are lost,
    // so a test has to ask for lines in the order they arrive.
    for (const auto& line : *lines) {
      auto value = json::parse(line);
      if (value && wanted(*value)) {
        found = *value;
        return true;
      }
    }
    return false;
  });
  return found;
}

TEST_F(MixerServiceTest, FollowersGetTheStatusPushedAfterChanges) {
  start();
  auto follower = ControlConnection::open(paths_.socket());
  ASSERT_TRUE(follower);
  ASSERT_TRUE(follower->send(ControlProtocol::subscribeRequest(false)));
  // The answer to the subscription carries "ok", which tells it apart from the status lines pushed
  // later.
  auto first = nextLine(*follower, [](const json::Value& v) { return v.contains("ok"); });
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["status"]["applications"][0]["volume"], 100);

  // A change made by another client reaches the follower without asking.
  EXPECT_EQ(request(ControlProtocol::linkRequest("volume?app=org.example.Music&value=40"))["ok"], true);
  // Waits for the value 40 and not just for the next push, since a line with the older volume may
  // come first.
  auto pushed = nextLine(*follower, [](const json::Value& v) {
    return v.contains("status") && v["status"]["applications"][0]["volume"] == 40;
  });
  EXPECT_TRUE(pushed);

  // A configuration change through the socket: saved like a link, and pushed too.
  auto configured = request(R"({"configure":{"app":"org.example.Music","settings":{"eqPreset":"Voice"}}})");
  EXPECT_EQ(configured["ok"], true) << json::dump(configured);
  EXPECT_EQ(configured["message"], "org.example.Music: settings changed");
  EXPECT_TRUE(eventually([this] {
    // Compares the equalizer read back from the file with the named preset, so the request's
    // "Voice" must have been turned into that preset's settings.
    auto loaded = loadConfig(paths_.config);
    return loaded && loaded->settings("org.example.Music").eq == *EQ::preset("Voice");
  }));
  // 900 lies above the limit of 200. The error names the field, the allowed range and the value
  // received.
  auto refused = request(R"({"configure":{"app":"org.example.Music","settings":{"volume":900}}})");
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], "settings.volume: expected a value from 0 to 200, got 900");
}

}  // namespace
}  // namespace quorel
