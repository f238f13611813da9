#include "core/config/config_reading.h"

#include <gtest/gtest.h>

#include "core/json/json.h"

namespace quorel {
namespace {

using Gains = std::array<float, EQ::bandCount>;

const Gains bass = *EQ::preset("Bass boost");
const Gains voice = *EQ::preset("Voice");
const Gains custom{1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

json::Value doc(std::string_view text) { return json::parse(text).value(); }

// A running configuration whose application "a", profile "P" and system equaliser play `gains`
// under the preset name `preset`.
Config running(const Gains& gains, const std::string& preset) {
  Config c;
  AppSettings s;
  s.eq = gains;
  s.eqPreset = preset;
  c.set(s, "a");
  c.saveProfile("P");
  c.systemEQ = gains;
  c.systemEQPreset = preset;
  return c;
}

struct Case {
  const char* name;
  const char* app;  // the application's object in the file, also used in profile "P"
  const char* system;  // the top-level equaliser fields, without braces
  bool withPrevious;   // read against running(custom, "Custom")
  Gains expected;
  int notes;
};

TEST(ReadConfig, EqualiserFieldsByTheRulesOfAHandEdit) {
  const Case cases[] = {
      {"preset alone at start", R"({"eqPreset":"Bass boost"})", R"("systemEQPreset":"Bass boost")", false, bass, 0},
      {"preset with null list", R"({"eqPreset":"Bass boost","eq":null})", R"("systemEQPreset":"Bass boost","systemEQ":null)",
       false, bass, 0},
      {"list wins over the name at start", R"({"eqPreset":"Bass boost","eq":[1,1,1,1,1,1,1,1,1,1]})",
       R"("systemEQPreset":"Bass boost","systemEQ":[1,1,1,1,1,1,1,1,1,1])", false, custom, 0},
      {"name edited, list left as it was", R"({"eqPreset":"Voice","eq":[1,1,1,1,1,1,1,1,1,1]})",
       R"("systemEQPreset":"Voice","systemEQ":[1,1,1,1,1,1,1,1,1,1])", true, voice, 0},
      {"name and list edited: the list wins", R"({"eqPreset":"Voice","eq":[6,5,4,2,0,0,0,0,0,0]})",
       R"("systemEQPreset":"Voice","systemEQ":[6,5,4,2,0,0,0,0,0,0])", true, bass, 0},
      {"short list keeps the previous gains", R"({"eqPreset":"Custom","eq":[1,2,3]})",
       R"("systemEQPreset":"Custom","systemEQ":[1,2,3])", true, custom, 2 + 1},
      {"long list at start with a preset named", R"({"eqPreset":"Voice","eq":[1,2,3,4,5,6,7,8,9,10,11]})",
       R"("systemEQPreset":"Voice","systemEQ":[1,2,3,4,5,6,7,8,9,10,11])", false, voice, 3},
      {"short list at start, no preset: flat", R"({"volume":50,"eq":[]})", R"("systemEQ":[3])", false, EQ::flat, 3},
      {"short list with a new preset name", R"({"eqPreset":"Voice","eq":[1]})", R"("systemEQPreset":"Voice","systemEQ":[1])",
       true, voice, 3},
      {"unknown preset alone", R"({"volume":50,"eqPreset":"Rock"})", R"("systemEQPreset":"Rock")", false, EQ::flat, 3},
      {"unknown preset beside a list is only a name", R"({"eqPreset":"Rock","eq":[1,1,1,1,1,1,1,1,1,1]})",
       R"("systemEQPreset":"Rock","systemEQ":[1,1,1,1,1,1,1,1,1,1])", false, custom, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = std::string(R"({"apps":{"a":)") + c.app + R"(},"profiles":[{"name":"P","apps":{"a":)" +
                             c.app + "}}]," + c.system + "}";
    const Config previous = running(custom, "Custom");
    auto r = readConfig(doc(text), c.withPrevious ? &previous : nullptr);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->config.settings("a").eq, c.expected);
    ASSERT_EQ(r->config.profiles.size(), 1u);
    EXPECT_EQ(r->config.profiles[0].apps.at("a").eq, c.expected);
    EXPECT_EQ(r->config.systemEQ, c.expected);
    EXPECT_EQ(static_cast<int>(r->notes.size()), c.notes);
  }
}

TEST(ReadConfig, NotesNameThePathTheReasonAndTheOutcome) {
  const Config previous = running(custom, "Custom");
  auto r = readConfig(doc(R"({"apps":{"org.example.A":{"eq":[1,2,3]},"a":{"eq":[1,2]}},"systemEQPreset":"Rock"})"),
                      &previous);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->notes.size(), 3u);
  EXPECT_EQ(r->notes[0], R"(apps["org.example.A"].eq: expected 10 gains in dB, got 3; the gains are flat until it is fixed)");
  EXPECT_EQ(r->notes[1], "apps.a.eq: expected 10 gains in dB, got 2; the previous gains are kept");
  EXPECT_EQ(r->notes[2].rfind(R"(systemEQPreset: no preset is named "Rock" (presets: "Flat", "Bass boost",)", 0), 0u)
      << r->notes[2];
  EXPECT_EQ(r->config.settings("a").eq, custom);
  EXPECT_EQ(r->config.settings("org.example.A").eq, EQ::flat);
}

TEST(ReadConfig, WhatTheDecoderRefusesStillFails) {
  for (const char* text : {R"({"apps":{"a":{"eq":[1,"x"]}}})", R"({"systemEQ":"loud"})", R"({"apps":{"a":3}})",
                           R"({"profiles":[{"apps":{}}]})"}) {
    SCOPED_TRACE(text);
    auto r = readConfig(doc(text), nullptr);
    auto plain = json::decode<Config>(text);
    ASSERT_FALSE(r);
    ASSERT_FALSE(plain);
    EXPECT_EQ(r.error().message(), plain.error().message());
  }
}

TEST(ReadConfig, TheMixersOwnFileReadsBackUnchanged) {
  Config c = running(bass, "Voice");  // a custom edit after choosing a preset keeps both
  auto r = readConfig(json::toValue(c), &c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->config, c);
  EXPECT_TRUE(r->notes.empty());
}

}  // namespace
}  // namespace quorel
