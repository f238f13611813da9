#include "core/config/app_settings.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/json/json.h"

namespace quorel {
namespace {

TEST(AppSettings, ClampVolumeAndGainFollowTheSquareLaw) {
  const struct {
    std::int64_t percent, clamped;
    float gain;
  } cases[] = {
      {100, 100, 1.0f},
      {50, 50, 0.25f},
      {200, 200, 4.0f},
      {350, 200, 4.0f},
      {0, 0, 0.0f},
      {-5, 0, 0.0f},
      {150, 150, 2.25f},
      {std::numeric_limits<std::int64_t>::max(), 200, 4.0f},
      {std::numeric_limits<std::int64_t>::min(), 0, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    EXPECT_EQ(AppSettings::clampVolume(c.percent), c.clamped);
    EXPECT_EQ(AppSettings::gain(c.percent), c.gain);
  }
  // Single precision throughout: 30 % is (0.3f)², not 0.09.
  EXPECT_EQ(AppSettings::gain(30), 0.3f * 0.3f);
  static_assert(AppSettings::maxVolume == 200);
}

TEST(AppSettings, IsNeutralLooksAtEverythingButOutputsAndPresetName) {
  using Change = void (*)(AppSettings&);
  const std::pair<const char*, Change> notNeutral[] = {
      {"volume", [](AppSettings& s) { s.volume = 99; }},
      {"muted", [](AppSettings& s) { s.muted = true; }},
      {"balance", [](AppSettings& s) { s.balance = 0.1f; }},
      {"balance NaN", [](AppSettings& s) { s.balance = std::nanf(""); }},
      {"mono", [](AppSettings& s) { s.mono = true; }},
      {"eq", [](AppSettings& s) { s.eq[9] = -1; }},
      {"eq NaN", [](AppSettings& s) { s.eq[0] = std::nanf(""); }},
      {"autoLevel", [](AppSettings& s) { s.autoLevel = true; }},
      {"spikeGuard", [](AppSettings& s) { s.spikeGuard = true; }},
      {"plugin", [](AppSettings& s) { s.plugin = PluginPreset{1, 2, 3, "", std::nullopt}; }},
      {"airPlaySpeaker", [](AppSettings& s) { s.airPlaySpeaker = 0; }},
  };
  for (const auto& [name, change] : notNeutral) {
    SCOPED_TRACE(name);
    AppSettings s;
    change(s);
    EXPECT_FALSE(s.isNeutral());
  }
  AppSettings s;
  EXPECT_TRUE(s.isNeutral());
  s.outputUID = "BuiltIn";
  s.alsoOutputUIDs = {"AirPods"};
  s.eqPreset = "Voice";
  s.balance = -0.0f;
  EXPECT_TRUE(s.isNeutral());
}

TEST(AppSettings, ReadsTolerantlyWithoutClamping) {
  const std::pair<const char*, AppSettings (*)()> cases[] = {
      {"{}", [] { return AppSettings(); }},
      {R"({"volume":null,"muted":null,"eq":null,"plugin":null,"airPlaySpeaker":null,"other":1})",
       [] { return AppSettings(); }},
      {R"({"volume":350,"balance":-3})",
       [] {
         AppSettings s;
         s.volume = 350;
         s.balance = -3;
         return s;
       }},
      {R"({"eq":[1,2,3,4,5,6,7,8,9]})", [] { return AppSettings(); }},
      {R"({"eq":[1,2,3,4,5,6,7,8,9,10,11]})", [] { return AppSettings(); }},
      {R"({"eq":[]})", [] { return AppSettings(); }},
      {R"({"eq":[20,20,20,20,20,20,20,20,20,-20.5],"eqPreset":"Mine"})",
       [] {
         AppSettings s;
         s.eq = {20, 20, 20, 20, 20, 20, 20, 20, 20, -20.5f};
         s.eqPreset = "Mine";
         return s;
       }},
      {R"({"outputUID":"A","alsoOutputUIDs":["B","C"],"airPlaySpeaker":4294967295,
           "plugin":{"type":1,"subtype":2,"manufacturer":3,"name":"P","state":"AA=="}})",
       [] {
         AppSettings s;
         s.outputUID = "A";
         s.alsoOutputUIDs = {"B", "C"};
         s.airPlaySpeaker = 4294967295u;
         s.plugin = PluginPreset{1, 2, 3, "P", std::string(1, '\0')};
         return s;
       }},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    auto s = json::decode<AppSettings>(text);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(*s, want());
  }
}

TEST(AppSettings, WrongKindsFailWithTheirPath) {
  const std::pair<const char*, json::DecodeError> cases[] = {
      {R"({"volume":1.5})", {"volume", "expected an integer, got 1.5"}},
      {R"({"volume":"100"})", {"volume", "expected an integer, got a string"}},
      {R"({"muted":0})", {"muted", "expected true or false, got 0"}},
      {R"({"alsoOutputUIDs":["a",1]})", {"alsoOutputUIDs[1]", "expected a string, got 1"}},
      {R"({"eq":[1,"2"]})", {"eq[1]", "expected a number, got a string"}},
      {R"({"eq":{}})", {"eq", "expected an array, got an object"}},
      {R"({"airPlaySpeaker":-1})", {"airPlaySpeaker", "expected an integer from 0 to 4294967295, got -1"}},
      {R"({"plugin":{"type":1,"subtype":2,"manufacturer":3}})", {"plugin.name", "required key is missing"}},
      {"[]", {"", "expected an object, got an array"}},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    auto s = json::decode<AppSettings>(text);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), error);
  }
}

TEST(AppSettings, WritesEveryFieldInOrderLeavingAbsentOptionalsOut) {
  EXPECT_EQ(json::encode(AppSettings()),
            R"({"volume":100,"muted":false,"alsoOutputUIDs":[],"balance":0.0,"mono":false,"eqPreset":"Flat",)"
            R"("eq":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],"autoLevel":false,"spikeGuard":false})");
  AppSettings s;
  s.volume = 0;
  s.outputUID = "X";
  s.balance = 0.7f;
  s.eq[1] = 0.1f;
  s.plugin = PluginPreset{1, 2, 3, "P", std::nullopt};
  s.airPlaySpeaker = 5;
  EXPECT_EQ(json::encode(s),
            R"({"volume":0,"muted":false,"outputUID":"X","alsoOutputUIDs":[],"balance":0.7,"mono":false,)"
            R"("eqPreset":"Flat","eq":[0.0,0.1,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],"autoLevel":false,)"
            R"("spikeGuard":false,"plugin":{"type":1,"subtype":2,"manufacturer":3,"name":"P"},"airPlaySpeaker":5})");
  EXPECT_EQ(json::decode<AppSettings>(json::encode(s)), s);
}

}  // namespace
}  // namespace quorel
