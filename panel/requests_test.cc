#include "panel/requests.h"

#include <cmath>

#include <gtest/gtest.h>

namespace quorel {
namespace {

using PanelRequests::AppField;
using PanelRequests::ConfigField;

TEST(PanelRequests, WriteTheConfigurationsOwnFieldNames) {
  AppSettings s;
  s.mono = true;
  s.balance = -0.5f;
  s.eq[0] = 3;
  s.eqPreset = "Custom";
  Config c;
  c.ducking = false;
  c.duckLevel = 20;
  c.quietForced.reset();
  DeviceRule rule{"usb-dac", "DAC", std::nullopt, 80, "Sennheiser HD 600"};
  struct Row {
    const char* name;
    std::string line;
    const char* expected;
  };
  const Row rows[] = {
      {"subscribe on", PanelRequests::subscribe(true), R"({"subscribe":{"levels":true}})"},
      {"subscribe off", PanelRequests::subscribe(false), R"({"subscribe":{"levels":false}})"},
      {"one app field", PanelRequests::configureApp("org.example.Radio", s, {AppField::mono}),
       R"({"configure":{"app":"org.example.Radio","settings":{"mono":true}}})"},
      {"equaliser with its preset", PanelRequests::configureApp("a", s, {AppField::eq, AppField::eqPreset}),
       R"({"configure":{"app":"a","settings":{"eq":[3,0,0,0,0,0,0,0,0,0],"eqPreset":"Custom"}}})"},
      {"balance", PanelRequests::configureApp("a", s, {AppField::balance}),
       R"({"configure":{"app":"a","settings":{"balance":-0.5}}})"},
      {"reset", PanelRequests::resetApp("a"), R"({"configure":{"app":"a","reset":true}})"},
      {"device rule", PanelRequests::configureDevice("usb-dac", rule),
       R"({"configure":{"device":"usb-dac","rule":{"deviceUID":"usb-dac","deviceName":"DAC","maxVolume":80,"headphone":"Sennheiser HD 600"}}})"},
      {"rule removed", PanelRequests::configureDevice("usb-dac", std::nullopt),
       R"({"configure":{"device":"usb-dac","rule":null}})"},
      {"config fields", PanelRequests::configureConfig(c, {ConfigField::ducking, ConfigField::duckLevel}),
       R"({"configure":{"config":{"ducking":false,"duckLevel":20}}})"},
      {"quiet back to the schedule", PanelRequests::configureConfig(c, {ConfigField::quietForced}),
       R"({"configure":{"config":{"quietForced":null}}})"},
      {"save profile", PanelRequests::saveProfile("Night"), R"({"configure":{"profile":{"save":"Night"}}})"},
      {"rename profile", PanelRequests::renameProfile("Night", "Late"),
       R"({"configure":{"profile":{"rename":["Night","Late"]}}})"},
      {"delete profile", PanelRequests::deleteProfile("Night"), R"({"configure":{"profile":{"delete":"Night"}}})"},
      {"output volume clamped", PanelRequests::outputVolume("sink", 140), R"({"output":{"device":"sink","volume":100}})"},
      {"output mute", PanelRequests::outputMute("sink", true), R"({"output":{"device":"sink","muted":true}})"},
      {"import a correction for an output",
       PanelRequests::importCorrection("My HD 600", "Preamp: -3 dB\nFilter 1: ON PK Fc 1000 Hz Gain -3 dB Q 1", "usb-dac"),
       R"({"configure":{"correction":{"import":{"name":"My HD 600","text":"Preamp: -3 dB\nFilter 1: ON PK Fc 1000 Hz Gain -3 dB Q 1"}},"device":"usb-dac"}})"},
      {"import only", PanelRequests::importCorrection("Mine", "x", ""),
       R"({"configure":{"correction":{"import":{"name":"Mine","text":"x"}}}})"},
      {"remove a correction", PanelRequests::removeCorrection("Mine"), R"({"configure":{"correction":{"remove":"Mine"}}})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.line, row.expected);
  }
}

constexpr const char* minimalStatus =
    R"({"connected":true,"applications":[{"id":"org.example.Radio","name":"Radio","volume":80,"effectiveVolume":80,)"
    R"("muted":false,"playing":true,"streams":[]}],"outputs":[],"inputs":[],"profiles":[],)"
    R"("quiet":{"active":false,"schedule":"off","cap":40}})";

TEST(PanelRequests, ReadsPushesAndAnswers) {
  auto status = PanelRequests::read(std::string(R"({"status":)") + minimalStatus + "}");
  ASSERT_TRUE(status.has_value()) << status.error();
  const auto& push = std::get<PanelRequests::StatusPush>(*status);
  ASSERT_EQ(push.status.applications.size(), 1u);
  EXPECT_EQ(push.status.applications[0].volume, 80);

  auto subscribed = PanelRequests::read(std::string(R"({"ok":true,"status":)") + minimalStatus + "}");
  ASSERT_TRUE(subscribed.has_value()) << subscribed.error();
  const auto& answer = std::get<PanelRequests::Answer>(*subscribed);
  EXPECT_TRUE(answer.ok);
  ASSERT_TRUE(answer.status.has_value());
  EXPECT_EQ(answer.status->applications[0].name, "Radio");

  auto failed = PanelRequests::read(R"({"ok":false,"error":"unknown application: x"})");
  ASSERT_TRUE(failed.has_value());
  EXPECT_FALSE(std::get<PanelRequests::Answer>(*failed).ok);
  EXPECT_EQ(std::get<PanelRequests::Answer>(*failed).error, "unknown application: x");

  auto levels = PanelRequests::read(R"({"levels":{"a":0.42,"b":1.5,"c":-1}})");
  ASSERT_TRUE(levels.has_value());
  EXPECT_EQ(std::get<PanelRequests::Levels>(*levels).peaks,
            (std::map<std::string, float, std::less<>>{{"a", 0.42f}, {"b", 1.0f}, {"c", 0.0f}}));
}

TEST(PanelRequests, RefusesWhatIsNotAPushOrAnswer) {
  struct Row {
    const char* line;
    const char* error;
  };
  const Row rows[] = {
      {"hello", "not JSON"},
      {"[1]", "not an object"},
      {R"({"what":1})", "no known key"},
      {R"({"ok":"yes"})", "\"ok\" must be true or false"},
      {R"({"levels":[1]})", "\"levels\" must be an object"},
      {R"({"levels":{"a":"x"}})", "levels[\"a\"]"},
      {R"({"status":{"connected":true}})", "status.applications"},
      {R"({"ok":true,"status":{"connected":1}})", "status.connected"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    auto read = PanelRequests::read(row.line);
    ASSERT_FALSE(read.has_value());
    EXPECT_NE(read.error().find(row.error), std::string::npos) << read.error();
  }
}

}  // namespace
}  // namespace quorel
