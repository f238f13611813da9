#include "core/safety/hearing_log.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>
#include <set>

#include <gtest/gtest.h>

#include "core/json/json.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using Day = HearingLog::Day;

TimePoint utc(const char* text) { return parseRFC3339(text).value(); }
const Calendar kUTC{"UTC"};

TEST(HearingLog, EstimateFromSignalAndVolume) {
  struct Case {
    float rms, volumeDB, want;
  };
  const Case cases[] = {
      {0, 0, 0}, {-1, 0, 0}, {std::numeric_limits<float>::quiet_NaN(), 0, 0},
      {1, 0, 100}, {0.1f, -6, 74}, {0.1f, 3, 80}, {1, -100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rms) + " at " + std::to_string(c.volumeDB) + " dB");
    EXPECT_FLOAT_EQ(HearingLog::estimate(c.rms, c.volumeDB), c.want);
  }
}

// Meters that play at once add in power; the longest of them sets the time heard.
TEST(HearingLog, HeardFromSeveralMeters) {
  using R = HearingLog::Reading;
  struct Case {
    std::string name;
    std::vector<R> readings;
    float volumeDB;
    std::optional<HearingLog::Heard> want;
  };
  const Case cases[] = {
      {"no meters", {}, 0, std::nullopt},
      {"no frames, or no rate yet", {R{0, 0, 48000}, R{480, 4.8, 0}}, 0, std::nullopt},
      {"one meter, rms 0.1 at full volume", {R{48000, 480, 48000}}, 0, HearingLog::Heard{80, 1}},
      {"the output's volume counts", {R{48000, 480, 48000}}, -6, HearingLog::Heard{74, 1}},
      {"two equal sources: +3 dB, the longer stretch", {R{48000, 480, 48000}, R{24000, 240, 48000}}, 0,
       HearingLog::Heard{HearingLog::estimate(std::sqrt(0.02f), 0), 1}},
      {"a stretch longer than the interval is cut to it", {R{96000, 960, 48000}}, 0, HearingLog::Heard{80, 1}},
      {"a meter without a rate is skipped", {R{48000, 480, 48000}, R{48000, 48000, 0}}, 0, HearingLog::Heard{80, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = HearingLog::heard(c.readings, c.volumeDB, 1);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_FLOAT_EQ(got->spl, c.want->spl);
    EXPECT_DOUBLE_EQ(got->seconds, c.want->seconds);
  }
}

TEST(HearingLog, VolumeOfAnOutput) {
  EXPECT_FLOAT_EQ(HearingLog::volumeDB(1, false), 0);
  EXPECT_FLOAT_EQ(HearingLog::volumeDB(0.5f, false), 20 * std::log10(0.5f));
  EXPECT_FLOAT_EQ(HearingLog::volumeDB(1, true), HearingLog::silentVolumeDB);
  EXPECT_FLOAT_EQ(HearingLog::volumeDB(0, false), HearingLog::silentVolumeDB);
}

TEST(HearingLog, DoseDoublesEveryThreeDecibels) {
  const std::pair<float, double> cases[] = {{79.9f, 0},   {80, 60},  {83, 120}, {86, 240}, {0, 0},
                                            {std::numeric_limits<float>::quiet_NaN(), 0}, {110, 61440}};
  for (const auto& [spl, dose] : cases) EXPECT_DOUBLE_EQ(HearingLog::dose(spl, 60), dose) << spl;
}

TEST(HearingLog, RecordAccountsAboveTheFloor) {
  const TimePoint t = utc("2024-03-07T12:00:00Z");
  struct Case {
    const char* name;
    std::vector<std::pair<float, double>> intervals;  // (spl, seconds) on one day
    std::optional<Day> want;                           // nothing: no entry at all
  };
  const Case cases[] = {
      {"at the floor", {{30, 10}}, std::nullopt},
      {"silence", {{HearingLog::estimate(0, 0), 10}}, std::nullopt},
      {"just above the floor", {{30.5f, 10}}, Day{10, 0, 30.5f}},
      {"an hour at 80 dB", {{80, 3600}}, Day{3600, 3600, 80}},
      {"sums and keeps the peak", {{70, 60}, {83, 60}, {75, 30}}, Day{150, 120, 83}},
      {"non-finite length ignored", {{70, 60}, {70, std::numeric_limits<double>::infinity()},
                                     {70, std::numeric_limits<double>::quiet_NaN()}}, Day{60, 0, 70}},
      {"infinite level ignored", {{std::numeric_limits<float>::infinity(), 60}, {std::numeric_limits<float>::max(), 60}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HearingLog log;
    for (auto [spl, seconds] : c.intervals) log.record(spl, seconds, t, kUTC);
    if (c.want) {
      ASSERT_EQ(log.days.size(), 1u);
      EXPECT_EQ(log.days.at("2024-03-07"), *c.want);
      EXPECT_EQ(log.today(t, kUTC), *c.want);
    } else {
      EXPECT_TRUE(log.days.empty());
    }
    EXPECT_EQ(json::decode<HearingLog>(json::encode(log)), log);
  }
}

TEST(HearingLog, AFullWeeklyAllowance) {
  const TimePoint end = utc("2024-03-07T20:00:00Z");
  struct Case {
    float spl;
    double hoursPerDay;
  };
  for (const Case c : {Case{80, 40.0 / 7}, Case{83, 20.0 / 7}}) {
    SCOPED_TRACE(c.spl);
    HearingLog log;
    for (int d = 0; d < 7; ++d) log.record(c.spl, c.hoursPerDay * 3600, end - 24h * d, kUTC);
    EXPECT_NEAR(log.weeklyDose(end, kUTC), 1.0, 1e-12);
    // A day before the week does not count.
    log.record(c.spl, 3600, end - 24h * 7, kUTC);
    EXPECT_NEAR(log.weeklyDose(end, kUTC), 1.0, 1e-12);
  }
}

TEST(HearingLog, KeepsSixtyTwoDaysDroppingOneOldestPerRecord) {
  HearingLog log;
  const TimePoint first = utc("2024-01-01T12:00:00Z");
  for (int d = 0; d < 63; ++d) log.record(60, 1, first + 24h * d, kUTC);
  EXPECT_EQ(log.days.size(), 62u);
  EXPECT_FALSE(log.days.contains("2024-01-01"));
  EXPECT_EQ(log.days.begin()->first, "2024-01-02");

  // Recording into the oldest of 63 removes that very day.
  HearingLog full = log;
  full.days["2023-12-01"] = Day{5, 0, 40};
  full.record(60, 1, utc("2023-12-01T12:00:00Z"), kUTC);
  EXPECT_EQ(full, log);

  // A log read with more days shrinks by one per recorded interval.
  HearingLog big;
  for (int d = 0; d < 70; ++d) big.days[HearingLog::key(first + 24h * d, kUTC)] = Day{1, 0, 40};
  big.record(60, 1, first + 24h * 69, kUTC);
  EXPECT_EQ(big.days.size(), 69u);
  EXPECT_FALSE(big.days.contains("2024-01-01"));
}

TEST(HearingLog, DayKeysDependOnTheZone) {
  struct Case {
    const char* at;
    const char* zone;
    const char* key;
  };
  const Case cases[] = {
      {"2024-03-07T12:00:00Z", "UTC", "2024-03-07"},
      {"2024-03-06T23:30:00Z", "UTC", "2024-03-06"},
      {"2024-03-06T23:30:00Z", "Europe/Berlin", "2024-03-07"},
      {"2024-03-07T03:00:00Z", "America/New_York", "2024-03-06"},
      {"1677-09-21T12:00:00Z", "UTC", "1677-09-21"},
      {"2024-03-07T12:00:00Z", "Mars/Olympus", "0000-00-00"},  // a calendar that supplies nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.at) + " " + c.zone);
    EXPECT_EQ(HearingLog::key(utc(c.at), Calendar{c.zone}), c.key);
  }
}

TEST(HearingLog, TheWeekListsSevenDistinctDaysOldestFirst) {
  struct Case {
    const char* ending;
    const char* zone;
    const char* first;
    const char* last;
  };
  const Case cases[] = {
      {"2024-03-07T12:00:00Z", "UTC", "2024-03-01", "2024-03-07"},
      {"2024-03-01T12:00:00Z", "UTC", "2024-02-24", "2024-03-01"},
      // Across the change to summer time (31 March) and back (27 October), at times of day
      // close to midnight so that fixed 24-hour steps would skip or repeat a day.
      {"2024-04-02T22:30:00Z", "Europe/Berlin", "2024-03-28", "2024-04-03"},
      {"2024-04-02T22:30:00.5Z", "Europe/Berlin", "2024-03-28", "2024-04-03"},
      {"2024-10-29T23:30:00Z", "Europe/Berlin", "2024-10-24", "2024-10-30"},
      {"2024-03-12T04:30:00Z", "America/New_York", "2024-03-06", "2024-03-12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ending) + " " + c.zone);
    Calendar calendar{c.zone};
    auto keys = HearingLog::weekKeys(utc(c.ending), calendar);
    EXPECT_EQ(keys.front(), c.first);
    EXPECT_EQ(keys.back(), c.last);
    EXPECT_EQ(keys.back(), HearingLog::key(utc(c.ending), calendar));
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 7u);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  }
}

TEST(HearingLog, WeekReadsTheLogWithoutChangingIt) {
  HearingLog log;
  const TimePoint end = utc("2024-03-07T12:00:00Z");
  EXPECT_EQ(log.week(end, kUTC), (std::array<Day, 7>{}));
  log.record(85, 100, end - 24h * 6, kUTC);
  log.record(70, 200, end, kUTC);
  log.record(90, 300, end - 24h * 7, kUTC);  // outside the week
  const HearingLog before = log;
  auto week = log.week(end, kUTC);
  EXPECT_EQ(log, before);
  EXPECT_EQ(week[0], (Day{100, 100 * HearingLog::dose(85, 1), 85}));
  for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(week[i], Day{}) << i;
  EXPECT_EQ(week[6], (Day{200, 0, 70}));
  EXPECT_EQ(log.today(end - 24h * 3, kUTC), Day{});
  EXPECT_EQ(log, before);

  // A calendar that cannot move dates repeats the day of the given point.
  Calendar none{"Mars/Olympus"};
  HearingLog unknown;
  unknown.record(80, 60, end, none);
  EXPECT_EQ(unknown.days.begin()->first, "0000-00-00");
  auto repeated = unknown.week(end, none);
  for (const Day& day : repeated) EXPECT_EQ(day, (Day{60, 60, 80}));
  EXPECT_DOUBLE_EQ(unknown.weeklyDose(end, none), 7 * 60 / HearingLog::weeklyAllowance);
}

TEST(HearingLog, JsonRoundTripsAndIsStrict) {
  HearingLog log;
  log.days["2024-03-07"] = Day{3660.25, 7200.125, 83.3f};
  log.days["2024-03-06"] = Day{0.1, 0, 30.7f};
  EXPECT_EQ(json::encode(log),
            R"({"days":{"2024-03-06":{"listening":0.1,"loud":0,"peak":30.7},)"
            R"("2024-03-07":{"listening":3660.25,"loud":7200.125,"peak":83.3}}})");
  EXPECT_EQ(json::decode<HearingLog>(json::encode(log)), log);
  EXPECT_EQ(json::decode<HearingLog>(json::encode(HearingLog{})), HearingLog{});

  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {"{}", "days: required key is missing"},
      {R"({"days":null})", "days: required key is missing"},
      {R"({"days":[]})", "days: expected an object, got an array"},
      {R"({"days":{"2024-03-07":{"listening":1,"loud":0}}})", R"(days["2024-03-07"].peak: required key is missing)"},
      {R"({"days":{"2024-03-07":{"listening":"1","loud":0,"peak":0}}})",
       R"(days["2024-03-07"].listening: expected a number, got a string)"},
      {R"({"days":{"x":{"listening":1,"loud":true,"peak":0}}})", "days.x.loud: expected a number, got true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = json::decode<HearingLog>(c.json);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
  }
}

}  // namespace
}  // namespace quorel
