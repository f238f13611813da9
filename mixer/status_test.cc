/*
 * Checks that a mixer status survives the trip to JSON text and back, and that faulty documents
 * are turned down with a message giving the path of the fault. One hand-filled status serves two
 * tests: it is encoded and compared with a literal document, and it is the sound document that the
 * decoding cases damage one at a time. The table tests each run one loop over named cases. The
 * last test follows an application's sound settings out of the settings type, through JSON and
 * into another settings object.
 */
#include "mixer/status.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/json/json.h"

namespace quorel {
namespace {

// Builds a status with nearly every optional filled, next to list entries that leave theirs out,
// so one document shows both forms. The values are plain literals and nothing here computes one
// from another. The "everything" case spells out the resulting text, and the decoding cases
// address entries by index, so a change here must be matched in both.
MixerStatus full() {
  MixerStatus s;
  s.connected = true;
  // A reference into the list: the fields below are set through it, so nothing else should be
  // appended to `applications` while it is in use. `muted` is not set on it, so the expected
  // `"muted":false` rests on the member's default.
  MixerStatus::Application& a = s.applications.emplace_back();
  a.id = "org.example.Music";
  a.name = "Music";
  a.volume = 80;
  a.effectiveVolume = 40;
  a.playing = true;
  a.output = "usb_dac";
  a.streams.push_back({.id = 121, .serial = 7, .media = "Song", .running = true, .channels = 2, .volume = 50,
                       .muted = false, .target = "quorel.app.org.example.Music"});
  // The counterpart of stream 121: with its optionals absent it must shrink to
  // `{"id":122,"serial":9,"running":false}`, with no null in the text.
  a.streams.push_back({.id = 122, .serial = 9, .media = std::nullopt, .running = false, .channels = std::nullopt,
                       .volume = std::nullopt, .muted = std::nullopt, .target = std::nullopt});
  a.processing = MixerStatus::Processing{
      .sink = "quorel.app.org.example.Music", .problem = std::nullopt, .ready = true, .latency = 0};
  // The gains and the balance have exact binary values, so their text is short and predictable: 3
  // is written as `3` and -2.5 as `-2.5`.
  a.sound = MixerStatus::Sound{.eq = {3, 0, 0, 0, 0, 0, 0, 0, 0, -2.5f},
                               .eqPreset = "Custom",
                               .balance = -0.5,
                               .mono = true,
                               .autoLevel = false,
                               .spikeGuard = true};
  a.duckedVolume = 22;
  s.front = "org.example.Music";
  // `own` is left at its default here, and the expected text has no such key for this device.
  // `DeviceRule` is filled by position, so reordering its members changes what these values mean;
  // its third one is absent and must leave no key between `deviceName` and `maxVolume`.
  s.outputs.push_back({.id = 40, .name = "usb_dac", .description = "USB DAC", .volume = 50, .muted = false,
                       .isDefault = true,
                       .headphone = MixerStatus::Headphone{.model = "Sennheiser HD 600", .from = "rule",
                                                           .source = "oratory1990", .applies = true, .text = "HD 600"},
                       .rule = DeviceRule{"usb_dac", "USB DAC", std::nullopt, 80, "Sennheiser HD 600"}});
  s.outputs.push_back({.id = 41, .name = "quorel.app.org.example.Music", .description = "Quorel: Music",
                       .volume = std::nullopt, .muted = std::nullopt, .isDefault = false, .own = true,
                       .headphone = std::nullopt, .rule = std::nullopt});
  // An optional list, unlike `profiles`: the smallest document writes `"profiles":[]` but has no
  // `calls` key at all.
  s.calls = std::vector<std::string>{"org.example.Chat"};
  s.inputs.push_back({.id = 50, .name = "mic", .description = "", .volume = std::nullopt, .muted = std::nullopt,
                      .isDefault = false, .own = false, .headphone = std::nullopt, .rule = std::nullopt});
  s.profiles = {"Desk"};
  s.activeProfile = "Desk";
  // The level is expected as `1.0`, while the ducking level further down is expected as `30`,
  // without a fraction.
  s.sleep = MixerStatus::Sleep{.minutesLeft = 10, .end = "2026-12-16T15:20:16Z", .level = 1};
  // The minutes count from midnight and agree with the texts: 22 * 60 = 1320 and 7 * 60 = 420. The
  // end is smaller than the start because the window runs past midnight.
  s.quiet = {.active = true, .forced = true, .schedule = "22:00–07:00", .cap = 40, .enabled = true,
             .start = "22:00", .end = "07:00", .startMinute = 1320, .endMinute = 420};
  s.ducking = MixerStatus::Ducking{.level = 30};
  s.settings = MixerStatus::Settings{.ducking = true,
                                     .duckLevel = 30,
                                     .hearing = true,
                                     .remote = false,
                                     .keyStep = 6,
                                     .systemEQ = {0, 0, 0, 0, 0, 0, 0, 0, 1.5f, 0},
                                     .systemEQPreset = "Custom"};
  s.files = MixerStatus::Files{.config = "/c", .state = "/s", .socket = "/k"};
  s.remote = "http://127.0.0.1:8471/";
  s.configProblem = "/c does not decode; changes are not saved";
  // `tabCount` is 3 while one tab is listed: the count is carried as a value of its own and must
  // not be replaced by the length of `tabs`.
  s.browsers = std::vector<MixerStatus::Browser>{
      {.browser = "firefox", .tabCount = 3,
       .tabs = {{.id = 7, .title = "Radio", .site = "example.com", .volume = 150, .muted = false, .boosted = true}}}};
  return s;
}

// The documents the status has always been written as: keys in this order, an absent optional
// absent, "own" only when true, the fade level as a plain number.
TEST(MixerStatus, EncodesInTheDocumentClientsRead) {
  struct Case {
    std::string name;
    MixerStatus status;
    std::string json;
  };
  MixerStatus empty;
  // `quiet` is written even in the smallest document, so its plain members get values here; the
  // absent ones must leave no key behind.
  empty.quiet = {.active = false, .forced = std::nullopt, .schedule = "off", .cap = 40, .enabled = std::nullopt, .start = std::nullopt, .end = std::nullopt, .startMinute = std::nullopt, .endMinute = std::nullopt};
  const Case cases[] = {
      {"nothing optional", empty,
       R"({"connected":false,"applications":[],"outputs":[],"inputs":[],"profiles":[],)"
       R"("quiet":{"active":false,"schedule":"off","cap":40}})"},
      {"everything", full(),
       R"({"connected":true,"applications":[{"id":"org.example.Music","name":"Music","volume":80,)"
       R"("effectiveVolume":40,"muted":false,"playing":true,"output":"usb_dac","streams":[)"
       R"({"id":121,"serial":7,"media":"Song","running":true,"channels":2,"volume":50,"muted":false,)"
       R"("target":"quorel.app.org.example.Music"},{"id":122,"serial":9,"running":false}],)"
       R"("processing":{"sink":"quorel.app.org.example.Music","ready":true,"latency":0},)"
       R"("sound":{"eq":[3,0,0,0,0,0,0,0,0,-2.5],"eqPreset":"Custom","balance":-0.5,"mono":true,)"
       R"("autoLevel":false,"spikeGuard":true},"duckedVolume":22}],"front":"org.example.Music",)"
       R"("outputs":[{"id":40,"name":"usb_dac","description":"USB DAC","volume":50,"muted":false,"default":true,)"
       R"("headphone":{"model":"Sennheiser HD 600","from":"rule","source":"oratory1990","applies":true,)"
       R"("text":"HD 600"},"rule":{"deviceUID":"usb_dac","deviceName":"USB DAC","maxVolume":80,)"
       R"("headphone":"Sennheiser HD 600"}},{"id":41,"name":"quorel.app.org.example.Music","description":"Quorel: Music",)"
       R"("default":false,"own":true}],"calls":["org.example.Chat"],"inputs":[{"id":50,"name":"mic",)"
       R"("description":"","default":false}],"profiles":["Desk"],"activeProfile":"Desk",)"
       R"("sleep":{"minutesLeft":10,"end":"2026-12-16T15:20:16Z","level":1.0},)"
       R"("quiet":{"active":true,"forced":true,"schedule":"22:00–07:00","cap":40,"enabled":true,)"
       R"("start":"22:00","end":"07:00","startMinute":1320,"endMinute":420},"ducking":{"level":30},"settings":{"ducking":true,"duckLevel":30,)"
       R"("hearing":true,"remote":false,"keyStep":6,"systemEQ":[0,0,0,0,0,0,0,0,1.5,0],)"
       R"("systemEQPreset":"Custom"},)"
       R"("files":{"config":"/c","state":"/s","socket":"/k"},"remote":"http://127.0.0.1:8471/",)"
       R"("configProblem":"/c does not decode; changes are not saved","browsers":[{"browser":"firefox",)"
       R"("tabCount":3,"tabs":[{"id":7,"title":"Radio","site":"example.com","volume":150,"muted":false,)"
       R"("boosted":true}]}]})"},
  };
  // `full()` leaves `corrections` unset, so the list gets its own case, built on the small status
  // to keep the expected text short.
  MixerStatus imported = empty;
  // -6.1 has no exact float value. The text must still read `-6.1`; widening the float to double
  // and printing that would give something like -6.0999999.
  imported.corrections = std::vector<MixerStatus::Correction>{{.name = "My HD 600", .preamp = -6.1f, .filters = 10}};
  const Case more[] = {
      {"imported corrections after the settings", imported,
       R"({"connected":false,"applications":[],"outputs":[],"inputs":[],"profiles":[],)"
       R"("quiet":{"active":false,"schedule":"off","cap":40},"corrections":[{"name":"My HD 600","preamp":-6.1,"filters":10}]})"},
  };
  // Joins both tables so that one loop checks them; the cases are copied.
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.insert(all.end(), std::begin(more), std::end(more));
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json::encode(c.status), c.json);
    // Decodes the literal text, not the encoder's output, so a mistake made alike in both
    // directions cannot cancel out.
    auto back = json::decode<MixerStatus>(c.json);
    // Must stop the test here, since the next line dereferences `back`. The message is evaluated
    // only on failure, when there is an error to read.
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, c.status);
  }
}

// Each case makes one change to a valid document and expects either success or one exact message.
// Paths join keys with dots and give list positions in brackets, counted from 0.
TEST(MixerStatus, DecodesStrictlyWithThePathOfTheFault) {
  const json::Value good = json::toValue(full());
  struct Case {
    std::string name;
    std::function<void(json::Value&)> change;
    std::string error;  // empty: decodes
  };
  // When the length of a list is at fault the path ends at the list: `erase(9)` drops the last of
  // ten gains and the message names `eq`. A bad element is named with its index, as in
  // `systemEQ[2]`. The quiet window hangs on `start`: without it the leftover window keys are
  // accepted, with it a missing `endMinute` is an error. The upper bound in the `tabCount` message
  // is 2^64 - 1.
  const Case cases[] = {
      {"unknown keys are ignored", [](json::Value& v) { v["later"] = 1; }, ""},
      {"a null optional is absent", [](json::Value& v) { v["front"] = nullptr; }, ""},
      {"no applications", [](json::Value& v) { v.erase("applications"); }, "applications: required key is missing"},
      {"a stream's volume of the wrong kind", [](json::Value& v) { v["applications"][0]["streams"][0]["volume"] = "x"; },
       R"(applications[0].streams[0].volume: expected an integer, got a string)"},
      {"a device without its default flag", [](json::Value& v) { v["outputs"][1].erase("default"); },
       "outputs[1].default: required key is missing"},
      {"a correction from nowhere", [](json::Value& v) { v["outputs"][0]["headphone"]["from"] = "guess"; },
       R"(outputs[0].headphone.from: expected "rule" or "name")"},
      {"a tab count below zero", [](json::Value& v) { v["browsers"][0]["tabCount"] = -1; },
       "browsers[0].tabCount: expected an integer from 0 to 18446744073709551615, got -1"},
      {"an older mixer's quiet hours without the window", [](json::Value& v) { v["quiet"].erase("start"); }, ""},
      {"a window without its minutes", [](json::Value& v) { v["quiet"].erase("endMinute"); },
       "quiet.endMinute: required key is missing"},
      {"not an object", [](json::Value& v) { v = json::Value::array(); }, "expected an object, got an array"},
      {"an older mixer's status without the panel's settings",
       [](json::Value& v) {
         // Removes several optional parts together, since a status that lacks one of them may lack
         // the others too.
         v.erase("settings");
         v.erase("ducking");
         v["applications"][0].erase("sound");
         v["outputs"][0].erase("rule");
         v["quiet"].erase("start");
       },
       ""},
      {"an equaliser of nine gains", [](json::Value& v) { v["applications"][0]["sound"]["eq"].erase(9); },
       "applications[0].sound.eq: expected 10 gains, got 9"},
      {"a system equaliser gain of the wrong kind", [](json::Value& v) { v["settings"]["systemEQ"][2] = "loud"; },
       "settings.systemEQ[2]: expected a number, got a string"},
      {"a rule without its device", [](json::Value& v) { v["outputs"][0]["rule"].erase("deviceUID"); },
       "outputs[0].rule.deviceUID: required key is missing"},
      {"settings without the hearing switch", [](json::Value& v) { v["settings"].erase("hearing"); },
       "settings.hearing: required key is missing"},
      {"an imported correction without its filter count",
       [](json::Value& v) { v["corrections"] = json::parse(R"([{"name":"Mine","preamp":0}])").value(); },
       "corrections[0].filters: required key is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so one case's damage does not reach the next.
    json::Value v = good;
    c.change(v);
    // Goes through text, so the parser takes part as it does for a received document.
    auto decoded = json::decode<MixerStatus>(json::dump(v));
    if (c.error.empty()) {
      EXPECT_TRUE(decoded) << decoded.error().message();
    } else {
      // Stops before `error()` is read from a result that holds a value. The whole message is then
      // compared, path and wording alike.
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace quorel

namespace quorel {
namespace {

// The sound part of an application's settings goes into the status and back without touching
// the volume, mute or output the settings also hold.
TEST(MixerStatus, SoundCarriesAnApplicationsSettingsBothWays) {
  // Volume and output are set here so that the end of the test can show they did not travel with
  // the sound.
  AppSettings settings;
  settings.volume = 70;
  settings.outputUID = "usb_dac";
  settings.eq[0] = 4;
  settings.eqPreset = "Bass boost";
  settings.balance = 0.25f;
  settings.autoLevel = true;
  const auto sound = MixerStatus::Sound::of(settings);
  auto back = json::decode<MixerStatus::Sound>(json::encode(sound));
  ASSERT_TRUE(back) << back.error().message();
  // Starts with a volume other than 70 and no output, so a value leaking over from `settings`
  // would show.
  AppSettings other;
  other.volume = 30;
  back->applyTo(other);
  EXPECT_EQ(other.eq, settings.eq);
  EXPECT_EQ(other.eqPreset, "Bass boost");
  EXPECT_FLOAT_EQ(other.balance, 0.25f);
  EXPECT_TRUE(other.autoLevel);
  EXPECT_EQ(other.volume, 30);
  // Still unset, although `settings` names `usb_dac`: `applyTo` leaves the output alone.
  EXPECT_FALSE(other.outputUID);
}

}  // namespace
}  // namespace quorel
