#include "core/safety/sleep_timer.h"

#include <limits>

#include <gtest/gtest.h>

#include "core/json/json.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;

const TimePoint t = parseRFC3339("2026-12-16T15:20:16.123456789Z").value();

TEST(SleepTimer, ConstructorMakesWholeMinutesOfAtLeastOne) {
  const std::pair<std::int64_t, double> cases[] = {{0, 60}, {-5, 60}, {1, 60}, {45, 2700},
                                                   {std::numeric_limits<std::int64_t>::min(), 60}};
  for (const auto& [minutes, duration] : cases) {
    SCOPED_TRACE(minutes);
    SleepTimer timer(t, minutes);
    EXPECT_EQ(timer.start, t);
    EXPECT_EQ(timer.duration, duration);
    EXPECT_EQ(timer.end(), t + std::chrono::seconds(static_cast<std::int64_t>(duration)));
  }
  EXPECT_EQ(SleepTimer(t, 45).fade(), 120);
  EXPECT_EQ(SleepTimer(t, 1).fade(), 60);
}

TEST(SleepTimer, LevelAndMinutesLeftAlongTheTimer) {
  struct Case {
    std::int64_t minutes;
    std::chrono::nanoseconds after;
    std::optional<float> level;
    std::int64_t minutesLeft;
  };
  const Case cases[] = {
      {45, 0s, 1.0f, 45},
      {45, 30s, 1.0f, 45},
      {45, 43min, 1.0f, 2},
      {45, 44min, 0.25f, 1},
      {45, 44min + 30s, 0.0625f, 1},
      {45, 45min, std::nullopt, 0},
      {45, 90min, std::nullopt, 0},
      {45, -10min, 1.0f, 55},  // the clock was set back
      {1, 0s, 1.0f, 1},
      {1, 30s, 0.25f, 1},
      {30, 28min + 30s, 0.5625f, 2},  // 90 s left
      {30, 29min, 0.25f, 1},          // exactly 60 s left
      {30, 29min + 59500ms, static_cast<float>(0.5 / 120) * static_cast<float>(0.5 / 120), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.minutes) + " min, after " + std::to_string(c.after.count()) + " ns");
    SleepTimer timer(t, c.minutes);
    EXPECT_EQ(timer.level(t + c.after), c.level);
    EXPECT_EQ(timer.minutesLeft(t + c.after), c.minutesLeft);
  }
  // The last nanosecond still plays, however quietly.
  auto last = SleepTimer(t, 45).level(t + 45min - 1ns);
  ASSERT_TRUE(last);
  EXPECT_GT(*last, 0.0f);
  EXPECT_LT(*last, 1e-20f);
}

TEST(SleepTimer, StoredRecordsFarBeyondAnyTimerSaturate) {
  SleepTimer huge(t, 1);
  huge.duration = 1e300;
  EXPECT_EQ(huge.end(), TimePoint::max());
  EXPECT_EQ(huge.level(t), 1.0f);
  EXPECT_EQ(huge.minutesLeft(t), std::numeric_limits<std::int64_t>::max());

  SleepTimer negative(t, 1);
  negative.duration = -1e300;
  EXPECT_EQ(negative.end(), TimePoint::min());
  EXPECT_EQ(negative.level(t), std::nullopt);
  EXPECT_EQ(negative.minutesLeft(t), 0);

  // The farthest points apart still give a sound answer.
  SleepTimer early(TimePoint::min(), 1);
  EXPECT_EQ(early.level(TimePoint::max()), std::nullopt);
  EXPECT_EQ(early.minutesLeft(TimePoint::max()), 0);
  EXPECT_EQ(SleepTimer(TimePoint::max(), 5).minutesLeft(TimePoint::min()), 307445740);
}

TEST(SleepTimer, EqualOnlyWhenStartAndDurationAre) {
  EXPECT_EQ(SleepTimer(t, 0), SleepTimer(t, 1));
  EXPECT_NE(SleepTimer(t, 2), SleepTimer(t, 1));
  EXPECT_NE(SleepTimer(t + 1ns, 1), SleepTimer(t, 1));
}

TEST(SleepTimer, JsonRoundTripsExactly) {
  for (const SleepTimer& timer : {SleepTimer(t, 45), SleepTimer(TimePoint::min(), 1), SleepTimer(TimePoint{}, 1)}) {
    SCOPED_TRACE(json::encode(timer));
    EXPECT_EQ(json::decode<SleepTimer>(json::encode(timer)), timer);
  }
  EXPECT_EQ(json::encode(SleepTimer(t, 30)), R"({"start":"2026-12-16T15:20:16.123456789Z","duration":1800.0})");
  auto read = json::decode<SleepTimer>(R"({"duration":90.5,"start":"2026-12-16T16:20:16.123456789+01:00"})");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->start, t);
  EXPECT_EQ(read->duration, 90.5);
}

TEST(SleepTimer, JsonIsStrict) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"duration":60})", "start: required key is missing"},
      {R"({"start":"2026-12-16T15:20:16Z"})", "duration: required key is missing"},
      {R"({"start":"2026-12-16T15:20:16Z","duration":null})", "duration: required key is missing"},
      {R"({"start":"2026-12-16T15:20:16Z","duration":"60"})", "duration: expected a number, got a string"},
      {R"({"start":1781623216,"duration":60})", "start: expected an RFC 3339 point in time, got 1781623216"},
      {R"({"start":"16 Dec 2026","duration":60})",
       R"(start: expected an RFC 3339 point in time from 1677-09-21 to 2262-04-11, got "16 Dec 2026")"},
      {"[]", "expected an object, got an array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = json::decode<SleepTimer>(c.json);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
  }
}

}  // namespace
}  // namespace quorel
