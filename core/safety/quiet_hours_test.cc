#include "core/safety/quiet_hours.h"

#include <gtest/gtest.h>

#include "core/json/json.h"

namespace quorel {
namespace {

TEST(QuietHours, NewRecordAndEmptyObjectAreTheDisabledDefaultWindow) {
  auto read = json::decode<QuietHours>("{}");
  ASSERT_TRUE(read) << read.error().message();
  for (const QuietHours& q : {QuietHours(), *read}) {
    EXPECT_EQ(q, (QuietHours{false, 1320, 420, 40}));
    for (std::int64_t m = 0; m < 1440; ++m) EXPECT_FALSE(q.covers(m)) << m;
  }
}

TEST(QuietHours, CoversTheWindowStartInsideEndOutside) {
  struct Case {
    QuietHours q;
    std::vector<std::int64_t> covered, free;
  };
  const Case cases[] = {
      {{true, 1320, 420, 40}, {1320, 1439, 0, 419}, {420, 1319, 1000}},
      {{true, 540, 1020, 40}, {540, 1019}, {1020, 539, 0, 1439}},
      {{true, 600, 600, 40}, {}, {600, 0, 599, 601, 1439}},
      {{false, 540, 1020, 40}, {}, {540, 600, 1019}},
      {{false, 1320, 420, 40}, {}, {1320, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::encode(c.q));
    for (auto m : c.covered) EXPECT_TRUE(c.q.covers(m)) << m;
    for (auto m : c.free) EXPECT_FALSE(c.q.covers(m)) << m;
  }
}

TEST(QuietHours, Labels) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {1320, "22:00"}, {420, "07:00"}, {5, "00:05"}, {1440, "24:00"}, {0, "00:00"}, {1439, "23:59"},
      {6000, "100:00"}, {-5, "00:-5"}, {-65, "-1:-5"}};
  for (const auto& [m, label] : cases) EXPECT_EQ(QuietHours::label(m), label) << m;
}

TEST(QuietHours, ScheduleNamesTheWindowOrOff) {
  EXPECT_EQ(QuietHours().schedule(), "off");
  EXPECT_EQ((QuietHours{.enabled = true, .start = 1380, .end = 360, .cap = 30}).schedule(), "23:00–06:00");
}

TEST(QuietHours, MinuteOfAPointDependsOnTheZone) {
  struct Case {
    const char* at;
    const char* zone;
    std::int64_t minute;
  };
  const Case cases[] = {
      {"2026-12-16T23:59:59.999Z", "UTC", 1439},
      {"2026-12-16T00:00:00Z", "UTC", 0},
      {"2026-12-16T22:59:00Z", "Europe/Berlin", 1439},
      {"2026-12-16T23:00:00Z", "Europe/Berlin", 0},
      {"2026-12-16T23:00:00Z", "America/New_York", 1080},
      {"2026-12-16T23:00:00Z", "Asia/Kathmandu", 285},
      {"2026-12-16T23:00:00Z", "Mars/Olympus", 0},  // a calendar that supplies nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.at) + " " + c.zone);
    EXPECT_EQ(QuietHours::minute(parseRFC3339(c.at).value(), Calendar{c.zone}), c.minute);
  }
}

TEST(QuietHours, JsonIsReadTolerantlyAndWrittenWhole) {
  struct Case {
    const char* json;
    QuietHours want;
  };
  const Case cases[] = {
      {R"({"enabled":true})", {true, 1320, 420, 40}},
      {R"({"start":null,"end":300,"cap":null,"other":"x"})", {false, 1320, 300, 40}},
      {R"({"enabled":true,"start":60.0,"end":120,"cap":0})", {true, 60, 120, 0}},
      {R"({"cap":-10,"start":-5})", {false, -5, 420, -10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto q = json::decode<QuietHours>(c.json);
    ASSERT_TRUE(q) << q.error().message();
    EXPECT_EQ(*q, c.want);
    EXPECT_EQ(json::decode<QuietHours>(json::encode(*q)), *q);
  }
  EXPECT_EQ(json::encode(QuietHours{true, 1320, 420, 40}), R"({"enabled":true,"start":1320,"end":420,"cap":40})");
}

TEST(QuietHours, TimesAreTakenAsHoursAndMinutes) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> minute;
  };
  const Case cases[] = {
      {"22:30", 1350}, {"00:00", 0}, {"7:05", 425}, {"07:05", 425}, {"23:59", 1439},
      {"24:00", std::nullopt}, {"12:60", std::nullopt}, {"7:5", std::nullopt}, {"123:00", std::nullopt},
      {":30", std::nullopt}, {"22:30 ", std::nullopt}, {"-1:00", std::nullopt}, {"", std::nullopt},
      {"22.30", std::nullopt}, {"\xd9\xa2:00", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(QuietHours::parseTime(c.text), c.minute);
  }
  auto q = json::decode<QuietHours>(R"({"enabled":true,"start":"22:30","end":"6:45"})");
  ASSERT_TRUE(q) << q.error().message();
  EXPECT_EQ(*q, (QuietHours{true, 1350, 405, 40}));
  EXPECT_EQ(json::encode(*q), R"({"enabled":true,"start":1350,"end":405,"cap":40})");
}

TEST(QuietHours, AValueOfTheWrongKindFailsTheRecord) {
  struct Case {
    const char* json;
    json::DecodeError error;
  };
  const Case cases[] = {
      {R"({"start":"25:00"})", {"start", R"(expected minutes since midnight or a time "HH:MM" from 00:00 to 23:59, got "25:00")"}},
      {R"({"end":"7h"})", {"end", R"(expected minutes since midnight or a time "HH:MM" from 00:00 to 23:59, got "7h")"}},
      {R"({"start":true})", {"start", "expected an integer, got true"}},
      {R"({"enabled":1})", {"enabled", "expected true or false, got 1"}},
      {R"({"cap":40.5})", {"cap", "expected an integer, got 40.5"}},
      {R"([])", {"", "expected an object, got an array"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto q = json::decode<QuietHours>(c.json);
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error().message(), c.error.message());
  }
}

}  // namespace
}  // namespace quorel
