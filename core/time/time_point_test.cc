#include "core/time/time_point.h"

#include <limits>

#include <gtest/gtest.h>

#include "core/json/json.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;

TimePoint at(std::int64_t nanos) { return TimePoint(TimePoint::duration(nanos)); }
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

TEST(TimePoint, FormatsUtcWithTheFewestExactFractionDigits) {
  struct Case {
    std::int64_t nanos;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1'781'623'216'123'456'789, "2026-06-16T15:20:16.123456789Z"},
      {1'781'623'216'500'000'000, "2026-06-16T15:20:16.5Z"},
      {1'781'623'216'000'000'010, "2026-06-16T15:20:16.00000001Z"},
      {-1, "1969-12-31T23:59:59.999999999Z"},
      {951'782'400'000'000'000, "2000-02-29T00:00:00Z"},
      {kMin, "1677-09-21T00:12:43.145224192Z"},
      {kMax, "2262-04-11T23:47:16.854775807Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(formatRFC3339(at(c.nanos)), c.text);
    EXPECT_EQ(parseRFC3339(c.text), at(c.nanos));
    EXPECT_EQ(json::decode<TimePoint>(json::encode(at(c.nanos))), at(c.nanos));
  }
}

TEST(TimePoint, ReadsOffsetsAndTheOtherRfc3339Spellings) {
  const TimePoint want = at(1'781'623'216'120'000'000);  // 2026-06-16T15:20:16.12Z
  for (const char* text : {"2026-06-16T16:20:16.12+01:00", "2026-06-16T10:50:16.12-04:30", "2026-06-16t15:20:16.12z",
                           "2026-06-16 15:20:16.120000000000Z", "2026-06-16T15:20:16.1200000009Z",
                           "2026-06-17T01:20:16.12+10:00"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseRFC3339(text), want);
  }
}

TEST(TimePoint, RejectsMalformedImpossibleAndOutOfSpanTexts) {
  for (const char* text : {"", "2026-06-16", "2026-06-16T15:20:16", "2026-06-16T15:20Z", "2026-06-16T15:20:16.Z",
                           "2026-06-16T15:20:16+0100", "2026-06-16T15:20:16+01", "2026-06-16T15:20:16Z ",
                           " 2026-06-16T15:20:16Z", "2026-6-16T15:20:16Z", "2026-02-29T00:00:00Z",
                           "2026-13-01T00:00:00Z", "2026-00-10T00:00:00Z", "2026-06-16T24:00:00Z",
                           "2026-06-16T23:60:00Z", "2016-12-31T23:59:60Z", "2026-06-16T15:20:16+24:00",
                           "2026-06-16X15:20:16Z", "1677-09-21T00:12:43.145224191Z", "2262-04-11T23:47:16.854775808Z",
                           "9999-12-31T23:59:59Z", "0000-01-01T00:00:00Z", "+2026-06-16T15:20:16Z"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseRFC3339(text));
  }
}

TEST(TimePoint, JsonErrorsNameThePath) {
  struct Case {
    const char* json;
    const char* reason;
  };
  const Case cases[] = {
      {"12", "expected an RFC 3339 point in time, got 12"},
      {"null", "expected an RFC 3339 point in time, got null"},
      {R"("yesterday")", R"(expected an RFC 3339 point in time from 1677-09-21 to 2262-04-11, got "yesterday")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = json::decode<TimePoint>(c.json);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.reason);
  }
}

TEST(TimePoint, SecondsBetweenIsExactAndNeverOverflows) {
  EXPECT_EQ(secondsBetween(at(0), at(90'000'000'001)), 90.000000001);
  EXPECT_EQ(secondsBetween(at(1'781'623'216'000'000'000), at(1'781'623'216'000'000'000 - 500'000'000)), -0.5);
  EXPECT_NEAR(secondsBetween(at(kMin), at(kMax)), 18446744073.709553, 1e-3);
  EXPECT_NEAR(secondsBetween(at(kMax), at(kMin)), -18446744073.709553, 1e-3);
}

TEST(TimePoint, AddingSecondsRoundsToNanosAndSaturates) {
  struct Case {
    std::int64_t from;
    double seconds;
    std::int64_t want;
  };
  const Case cases[] = {
      {0, 2700, 2'700'000'000'000},
      {5, -0.000000002, 3},
      {0, 1e300, kMax},
      {0, -1e300, kMin},
      {kMax - 10, 1e-7, kMax},
      {kMin + 10, -1e-7, kMin},
      {42, std::numeric_limits<double>::quiet_NaN(), 42},
      {42, std::numeric_limits<double>::infinity(), kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(addingSeconds(at(c.from), c.seconds), at(c.want));
  }
}

}  // namespace
}  // namespace quorel
