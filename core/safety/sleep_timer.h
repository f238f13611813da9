// A sleep timer: plays at full level until its last two minutes (or over its whole length when
// shorter), fades along a quadratic curve and then reports that it has run out.
//
//   SleepTimer timer(t, 45);          // duration 2700 s, fade 120 s
//   timer.level(t + 44min)            // -> 0.25f (one minute of a two-minute fade left)
//   timer.level(t + 45min)            // -> nullopt: run out
//   timer.minutesLeft(t + 30s)        // -> 45 (whole minutes, rounded up)
//   json::encode(SleepTimer(parseRFC3339("2026-12-16T15:20:16.5Z").value(), 30))
//                                     // -> {"start":"2026-12-16T15:20:16.5Z","duration":1800.0}
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/json/json_fwd.h"
#include "core/time/time_point.h"

namespace quorel {

struct SleepTimer {
  // The largest stored timer file that is read: its document is under 100 bytes.
  static constexpr std::size_t maxFileBytes = 64 * 1024;

  TimePoint start;        // when the timer was started
  double duration = 60;   // seconds; a whole number of at least one minute when made by the constructor

  // A timer of `minutes` minutes from `start`; 0 or fewer minutes make a one-minute timer.
  SleepTimer(TimePoint start, std::int64_t minutes);

  friend bool operator==(const SleepTimer&, const SleepTimer&) = default;

  // `start` plus `duration`, saturated at the ends of the TimePoint span (a duration read from a
  // stored record may be far beyond any timer).
  TimePoint end() const;
  // The length of the closing fade: the smaller of `duration` and 120 seconds.
  double fade() const;

  // The playback level factor at `at`, in (0, 1]: 1 until the fade, then (left / fade)^2;
  // nothing from the end on. A moment before `start` plays at 1. Never allocates.
  std::optional<float> level(TimePoint at) const;

  // The whole minutes left at `at`, rounded up; 0 from the end on. A count beyond a signed
  // 64-bit number saturates at INT64_MAX. Never allocates.
  std::int64_t minutesLeft(TimePoint at) const;

 private:
  // `end() - at` in seconds, exact to the nanosecond for real timers.
  double remaining(TimePoint at) const;
};

// Strict: "start" (RFC 3339 text) and "duration" (seconds) are both required; written in that order.
template <>
struct json::Codec<SleepTimer> {
  [[nodiscard]] static json::Result<SleepTimer> read(const json::Node& node);
  static void write(json::Value& out, const SleepTimer& timer);
};

}  // namespace quorel
