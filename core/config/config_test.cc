#include "core/config/config.h"

#include <cmath>

#include <gtest/gtest.h>

#include "core/json/json.h"

namespace quorel {
namespace {

AppSettings withVolume(std::int64_t volume) {
  AppSettings s;
  s.volume = volume;
  return s;
}

TEST(KeyMode, TitlesRawValuesAndWhoTheKeysControl) {
  const struct {
    KeyMode mode;
    const char* raw;
    const char* title;
    bool withOption, withoutOption;
  } cases[] = {
      {KeyMode::off, "off", "Mac volume, as usual", false, false},
      {KeyMode::withOption, "withOption", "App in front while \u2325 is held", true, false},
      {KeyMode::always, "always", "App in front (\u2325 for the Mac)", false, true},
  };
  ASSERT_EQ(KeyMode::allCases.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(KeyMode::allCases[i], c.mode);
    EXPECT_EQ(c.mode.rawValue(), c.raw);
    EXPECT_EQ(KeyMode::fromRawValue(c.raw), c.mode);
    EXPECT_EQ(c.mode.title(), c.title);
    EXPECT_EQ(c.mode.controlsApp(true), c.withOption);
    EXPECT_EQ(c.mode.controlsApp(false), c.withoutOption);
  }
  EXPECT_EQ(KeyMode::fromRawValue("Always"), std::nullopt);
  EXPECT_EQ(KeyMode(), KeyMode::withOption);
}

TEST(Config, EmptyObjectAndNullsReadAsAFreshDocument) {
  for (const char* text : {"{}", R"({"apps":null,"profiles":null,"rules":null,"activeProfile":null,"ducking":null,
        "duckLevel":null,"keyMode":null,"keyStep":null,"remember":null,"swipe":null,"quiet":null,"quietForced":null,
        "hearing":null,"remote":null,"remoteToken":null,"systemEQ":null,"systemEQPreset":null,
        "softwareVolumes":null,"softwareMuted":null,"pinned":null,"pinMic":null,"unknown":{"x":1}})"}) {
    SCOPED_TRACE(text);
    auto c = json::decode<Config>(text);
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_EQ(*c, Config());
  }
  const Config c;
  EXPECT_TRUE(c.ducking);
  EXPECT_EQ(c.duckLevel, 30);
  EXPECT_EQ(c.keyMode, KeyMode::withOption);
  EXPECT_EQ(c.keyStep, 6);
  EXPECT_TRUE(c.remember && c.swipe);
  EXPECT_EQ(c.quiet, QuietHours());
  EXPECT_EQ(c.quiet.cap, 40);
  EXPECT_EQ(c.systemEQ, EQ::flat);
  EXPECT_EQ(c.systemEQPreset, "Flat");
  EXPECT_EQ(c.remoteToken, "");
  EXPECT_FALSE(c.activeProfile || c.quietForced || c.hearing || c.remote || c.pinMic);
}

TEST(Config, WritesEveryFieldInOrderWithoutAbsentOptionals) {
  EXPECT_EQ(json::encode(Config()),
            R"({"apps":{},"profiles":[],"rules":[],"ducking":true,"duckLevel":30,"keyMode":"withOption",)"
            R"("keyStep":6,"remember":true,"swipe":true,"quiet":{"enabled":false,"start":1320,"end":420,"cap":40},)"
            R"("hearing":false,"remote":false,"remoteToken":"",)"
            R"("systemEQ":[0,0,0,0,0,0,0,0,0,0],"systemEQPreset":"Flat",)"
            R"("softwareVolumes":{},"softwareMuted":[],"pinned":[],"pinMic":false})");

  Config c;
  c.set(withVolume(350), "com.apple.Music");
  c.saveProfile("Night");
  c.rules = {{"usb-1", "DAC", std::nullopt, 80, "HD 600"}, {"bt-2", "Buds", "Night", std::nullopt, std::nullopt}};
  c.keyMode = KeyMode::off;
  c.quietForced = false;
  c.remoteToken = "t0k3n";
  c.systemEQ[0] = 20;
  c.softwareVolumes = {{"a", 0.5f}};
  c.softwareMuted = {"b"};
  c.pinned = {"c"};
  const auto text = json::encode(c);
  EXPECT_NE(text.find(R"("rules":[{"deviceUID":"usb-1","deviceName":"DAC","maxVolume":80,"headphone":"HD 600"},)"
                      R"({"deviceUID":"bt-2","deviceName":"Buds","profile":"Night"}],"activeProfile":"Night",)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("keyMode":"off",)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("quietForced":false,"hearing")"), std::string::npos) << text;
  EXPECT_EQ(json::decode<Config>(text), c);
  EXPECT_EQ(json::decode<Config>(json::encode(c, true)), c);
}

TEST(Config, ReadsValuesAsTheyAreAndFixesOnlyBadGainLists) {
  auto c = json::decode<Config>(R"({
    "apps": {"com.apple.Music": {"volume": 350, "eq": [1,2,3,4,5,6,7,8,9,10,11]}, "x": {}},
    "duckLevel": -5, "keyStep": 1000, "keyMode": "always",
    "systemEQ": [1,2,3,4,5], "softwareVolumes": {"k": 1.7},
    "rules": [{"deviceUID": "u", "deviceName": "n", "profile": null}],
    "profiles": [{"name": "P", "apps": {}}],
    "quiet": {"enabled": true}
  })");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->apps.at("com.apple.Music"), withVolume(350));
  EXPECT_EQ(c->apps.at("x"), AppSettings());
  EXPECT_EQ(c->duckLevel, -5);
  EXPECT_EQ(c->keyStep, 1000);
  EXPECT_EQ(c->keyMode, KeyMode::always);
  EXPECT_EQ(c->systemEQ, EQ::flat);
  EXPECT_EQ(c->softwareVolumes.at("k"), 1.7f);
  ASSERT_EQ(c->rules.size(), 1u);
  EXPECT_TRUE(c->rules[0].isEmpty());
  EXPECT_EQ(c->profiles, (std::vector<Profile>{{"P", {}}}));
  EXPECT_TRUE(c->quiet.enabled);
  EXPECT_EQ(c->quiet.start, 1320);

  auto loud = json::decode<Config>(R"({"systemEQ":[20,20,20,20,20,20,20,20,20,20]})");
  ASSERT_TRUE(loud);
  EXPECT_EQ(loud->systemEQ, (std::array<float, 10>{20, 20, 20, 20, 20, 20, 20, 20, 20, 20}));
}

TEST(Config, AnyValueOfTheWrongKindFailsTheWholeDocumentWithItsPath) {
  const std::pair<const char*, json::DecodeError> cases[] = {
      {R"({"keyMode":"sometimes"})", {"keyMode", R"(expected "off", "withOption" or "always", got "sometimes")"}},
      {R"({"keyMode":1})", {"keyMode", R"(expected "off", "withOption" or "always", got 1)"}},
      {R"({"profiles":[{"name":"P"}]})", {"profiles[0].apps", "required key is missing"}},
      {R"({"profiles":[{"apps":{}}]})", {"profiles[0].name", "required key is missing"}},
      {R"({"rules":[{"deviceUID":"u"}]})", {"rules[0].deviceName", "required key is missing"}},
      {R"({"rules":[{"deviceUID":"u","deviceName":"n","maxVolume":80.5}]})",
       {"rules[0].maxVolume", "expected an integer, got 80.5"}},
      {R"({"apps":{"com.x":{"volume":"loud"}}})", {R"(apps["com.x"].volume)", "expected an integer, got a string"}},
      {R"({"apps":{"com.x":{"plugin":{"type":1,"subtype":2,"manufacturer":3}}}})",
       {R"(apps["com.x"].plugin.name)", "required key is missing"}},
      {R"({"profiles":[{"name":"P","apps":{"a":{"muted":1}}}]})", {"profiles[0].apps.a.muted", "expected true or false, got 1"}},
      {R"({"quiet":{"start":"10pm"}})",
       {"quiet.start", R"(expected minutes since midnight or a time "HH:MM" from 00:00 to 23:59, got "10pm")"}},
      {R"({"quietForced":"yes"})", {"quietForced", "expected true or false, got a string"}},
      {R"({"duckLevel":30.5})", {"duckLevel", "expected an integer, got 30.5"}},
      {R"({"systemEQ":[0,0,0,0,0,0,0,0,0,true]})", {"systemEQ[9]", "expected a number, got true"}},
      {R"({"softwareVolumes":{"k":"1"}})", {"softwareVolumes.k", "expected a number, got a string"}},
      {R"({"softwareMuted":[1]})", {"softwareMuted[0]", "expected a string, got 1"}},
      {R"({"apps":[]})", {"apps", "expected an object, got an array"}},
      {R"({"remoteToken":5})", {"remoteToken", "expected a string, got 5"}},
      {"[]", {"", "expected an object, got an array"}},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    auto c = json::decode<Config>(text);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), error);
  }
}

TEST(Config, AppKeysAreOneKeyUpToCanonicalEquivalence) {
  Config c;
  c.set(withVolume(50), "caf\u00e9");
  EXPECT_EQ(c.settings("cafe\u0301").volume, 50);
  c.set(withVolume(60), "cafe\u0301");
  EXPECT_EQ(c.apps.size(), 1u);
  EXPECT_EQ(c.settings("caf\u00e9").volume, 60);
  EXPECT_EQ(c.settings("CAF\u00c9"), AppSettings());
  c.set(AppSettings(), "cafe\u0301");
  EXPECT_TRUE(c.apps.empty());
}

TEST(Config, SetStoresOnlySettingsThatDifferFromNeutral) {
  using Change = void (*)(AppSettings&);
  const struct {
    const char* name;
    Change change;
    bool stored;
  } cases[] = {
      {"defaults", [](AppSettings&) {}, false},
      {"another preset name", [](AppSettings& s) { s.eqPreset = "Voice"; }, false},
      {"an output device", [](AppSettings& s) { s.outputUID = "usb-1"; }, true},
      {"a further output device", [](AppSettings& s) { s.alsoOutputUIDs = {"bt-2"}; }, true},
      {"muted", [](AppSettings& s) { s.muted = true; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.set(withVolume(70), "k");
    AppSettings s;
    c.change(s);
    config.set(s, "k");
    EXPECT_EQ(config.apps.contains("k"), c.stored);
    EXPECT_EQ(config.settings("k"), c.stored ? s : AppSettings());
  }
}

TEST(Config, SystemEQAndSoftwareGains) {
  Config c;
  EXPECT_FALSE(c.hasSystemEQ());
  c.systemEQ[4] = -0.0f;
  EXPECT_FALSE(c.hasSystemEQ());
  c.systemEQ[4] = std::nanf("");
  EXPECT_TRUE(c.hasSystemEQ());
  c.systemEQ[4] = 0.5f;
  EXPECT_TRUE(c.hasSystemEQ());

  c.softwareVolumes = {{"muted", 0.8f}, {"half", 0.5f}, {"loud", 1.7f}, {"negative", -0.2f}, {"nan", std::nanf("")}};
  c.softwareMuted = {"muted", "quiet"};
  const std::pair<const char*, float> cases[] = {{"muted", 0}, {"quiet", 0},   {"half", 0.25f}, {"loud", 1},
                                                 {"negative", 0}, {"nan", 0}, {"unknown", 1}};
  for (const auto& [key, gain] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(c.softwareGain(key), gain);
  }
}

TEST(Config, ProfilesSaveApplyAndDelete) {
  Config c;
  c.set(withVolume(50), "a");
  c.saveProfile(" \t Work\n");
  c.saveProfile("Night");
  EXPECT_EQ(c.activeProfile, "Night");
  ASSERT_EQ(c.profiles.size(), 2u);
  EXPECT_EQ(c.profiles[0].name, "Work");

  // Saving a name again replaces that profile where it stands.
  c.set(withVolume(20), "b");
  c.saveProfile("Work");
  ASSERT_EQ(c.profiles.size(), 2u);
  EXPECT_EQ(c.profiles[0], (Profile{"Work", c.apps}));
  EXPECT_EQ(c.profiles[1].apps.size(), 1u);
  EXPECT_EQ(c.activeProfile, "Work");

  const Config before = c;
  for (const char* blank : {"", " \n\t", "\u2028\u00a0"}) {
    c.saveProfile(blank);
    EXPECT_EQ(c, before) << "blank name";
  }
  EXPECT_FALSE(c.applyProfile("night"));
  EXPECT_FALSE(c.applyProfile(" Night"));
  EXPECT_EQ(c, before);

  EXPECT_TRUE(c.applyProfile("Night"));
  EXPECT_EQ(c.apps, (AppSettingsMap{{"a", withVolume(50)}}));
  EXPECT_EQ(c.activeProfile, "Night");

  c.rules = {{"u1", "One", "Night", std::nullopt, std::nullopt},
             {"u2", "Two", "Work", std::nullopt, std::nullopt},
             {"u3", "Three", "Night", 80, std::nullopt}};
  c.deleteProfile("Night");
  EXPECT_EQ(c.profiles, (std::vector<Profile>{before.profiles[0]}));
  EXPECT_EQ(c.activeProfile, std::nullopt);
  EXPECT_EQ(c.apps, (AppSettingsMap{{"a", withVolume(50)}}));
  EXPECT_EQ(c.rules, (std::vector<DeviceRule>{{"u1", "One", std::nullopt, std::nullopt, std::nullopt},
                                              {"u2", "Two", "Work", std::nullopt, std::nullopt},
                                              {"u3", "Three", std::nullopt, 80, std::nullopt}}));
  // Deleting another profile leaves the active one alone.
  ASSERT_TRUE(c.applyProfile("Work"));
  c.deleteProfile("Nothing");
  EXPECT_EQ(c.activeProfile, "Work");
  EXPECT_EQ(c.profiles.size(), 1u);
}

TEST(Config, SetRuleKeepsOneNonEmptyRulePerDevice) {
  const DeviceRule a{"usb-1", "DAC", std::nullopt, 80, std::nullopt};
  const DeviceRule b{"bt-2", "Buds", "Night", std::nullopt, std::nullopt};
  const struct {
    const char* name;
    DeviceRule rule;
    std::vector<DeviceRule> rules;
  } cases[] = {
      {"empty rule for a known device removes it", {"usb-1", "DAC", {}, {}, {}}, {b}},
      {"empty rule for a new device adds nothing", {"new", "New", {}, {}, {}}, {a, b}},
      {"replaces in place, name included", {"usb-1", "Renamed", {}, {}, "HD 600"},
       {{"usb-1", "Renamed", {}, {}, "HD 600"}, b}},
      {"appends a new device", {"new", "New", {}, 50, {}}, {a, b, {"new", "New", {}, 50, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.rules = {a, b};
    config.setRule(c.rule);
    EXPECT_EQ(config.rules, c.rules);
  }
  Config config;
  config.rules = {a, b};
  EXPECT_EQ(config.rule("bt-2"), b);
  EXPECT_EQ(config.rule("BT-2"), std::nullopt);
}

TEST(Config, VolumeCapTakesTheSmallerOfRuleAndQuietHours) {
  QuietHours night;
  night.enabled = true;  // 22:00 to 07:00, cap 40
  const struct {
    const char* name;
    std::optional<std::int64_t> ruleMax;
    bool enabled;
    std::optional<bool> forced;
    std::int64_t minute;
    std::optional<std::int64_t> cap;
  } cases[] = {
      {"rule 80, quiet 40", 80, true, {}, 1380, 40},
      {"rule 30, quiet 40", 30, true, {}, 1380, 30},
      {"rule alone outside the window", 80, true, {}, 600, 80},
      {"quiet alone", {}, true, {}, 0, 40},
      {"nothing", {}, true, {}, 600, {}},
      {"forced on with the window disabled", {}, false, true, 600, 40},
      {"forced off inside the window", {}, true, false, 1380, {}},
      {"forced off leaves the rule", 90, true, false, 1380, 90},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.quiet = night;
    config.quiet.enabled = c.enabled;
    config.quietForced = c.forced;
    if (c.ruleMax) config.setRule({"dev", "Device", {}, c.ruleMax, {}});
    config.setRule({"other", "Other", {}, 10, {}});
    EXPECT_EQ(config.isQuiet(c.minute), c.forced.value_or(c.enabled && (c.minute >= 1320 || c.minute < 420)));
    EXPECT_EQ(config.volumeCap("dev", c.minute), c.cap);
  }
}

}  // namespace
}  // namespace quorel
