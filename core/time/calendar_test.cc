#include "core/time/calendar.h"

#include <gtest/gtest.h>

namespace quorel {
namespace {

using namespace std::chrono_literals;

TimePoint utc(const char* text) { return parseRFC3339(text).value(); }

TEST(Calendar, KnowsIanaNamesAndRefusesOthers) {
  for (const char* zone : {"Europe/Berlin", "UTC", "America/New_York", "US/Eastern", "Asia/Kolkata", "GMT+05:30"}) {
    SCOPED_TRACE(zone);
    auto c = Calendar::make(zone);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->zone(), zone);
    EXPECT_TRUE(Calendar{zone}.known());
  }
  for (const char* zone : {"", "Mars/Olympus", "europe/berlin", "Etc/Unknown", "Europe/Berlin\n", "../../etc/passwd"}) {
    SCOPED_TRACE(zone);
    EXPECT_FALSE(Calendar::make(zone));
    Calendar unknown{zone};
    EXPECT_FALSE(unknown.known());
    EXPECT_FALSE(unknown.components(utc("2026-01-01T00:00:00Z")));
    EXPECT_FALSE(unknown.addingDays(utc("2026-01-01T00:00:00Z"), 1));
  }
  EXPECT_EQ(Calendar{"UTC"}, *Calendar::make("UTC"));
  EXPECT_NE(Calendar{"UTC"}, Calendar{"Europe/Berlin"});
}

TEST(Calendar, OnePointHasDifferentComponentsInDifferentZones) {
  struct Case {
    const char* zone;
    Calendar::Components want;
  };
  const TimePoint t = utc("2024-03-06T23:30:59.999Z");
  const Case cases[] = {
      {"UTC", {2024, 3, 6, 23, 30, 59}},
      {"Europe/Berlin", {2024, 3, 7, 0, 30, 59}},
      {"America/Los_Angeles", {2024, 3, 6, 15, 30, 59}},
      {"Asia/Kolkata", {2024, 3, 7, 5, 0, 59}},
      {"Pacific/Kiritimati", {2024, 3, 7, 13, 30, 59}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    EXPECT_EQ(Calendar{c.zone}.components(t), c.want);
  }
  // Before the epoch, milliseconds round down rather than towards zero.
  EXPECT_EQ(Calendar{"UTC"}.components(utc("1969-12-31T23:59:59.9999Z")), (Calendar::Components{1969, 12, 31, 23, 59, 59}));
}

TEST(Calendar, AddingDaysKeepsTheWallClockAcrossDaylightSaving) {
  struct Case {
    const char* zone;
    const char* from;
    std::int64_t days;
    const char* want;
  };
  const Case cases[] = {
      {"Europe/Berlin", "2024-03-30T12:00:00Z", 1, "2024-03-31T11:00:00Z"},    // 23-hour day
      {"Europe/Berlin", "2024-10-26T12:00:00Z", 1, "2024-10-27T13:00:00Z"},    // 25-hour day
      {"Europe/Berlin", "2024-04-02T11:00:00.123456789Z", -6, "2024-03-27T12:00:00.123456789Z"},
      {"UTC", "2024-02-28T10:00:00Z", 1, "2024-02-29T10:00:00Z"},
      {"UTC", "2024-03-07T10:00:00Z", 0, "2024-03-07T10:00:00Z"},
      // 02:30 does not exist on 31 March in Berlin: the next wall time that does.
      {"Europe/Berlin", "2024-03-30T01:30:00Z", 1, "2024-03-31T01:30:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.from);
    EXPECT_EQ(Calendar{c.zone}.addingDays(utc(c.from), c.days), utc(c.want));
  }
}

TEST(Calendar, AddingDaysBeyondTheTimePointSpanGivesNothing) {
  Calendar c{"UTC"};
  EXPECT_FALSE(c.addingDays(utc("2262-04-11T00:00:00Z"), 1));
  EXPECT_FALSE(c.addingDays(utc("2026-01-01T00:00:00Z"), 1'000'000));
  EXPECT_FALSE(c.addingDays(utc("2026-01-01T00:00:00Z"), std::int64_t{1} << 40));
  EXPECT_TRUE(c.addingDays(utc("2262-04-10T00:00:00Z"), 1));
}

TEST(Calendar, CurrentComputes) {
  auto c = Calendar::current();
  EXPECT_TRUE(c.known());
  EXPECT_FALSE(c.zone().empty());
  EXPECT_TRUE(c.components(std::chrono::system_clock::now()));
}

}  // namespace
}  // namespace quorel
