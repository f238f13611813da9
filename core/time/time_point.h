// Points in time and their one text form: RFC 3339 in UTC, with exactly as many fractional
// digits as it takes to read back the same nanosecond.
//
//   TimePoint t = parseRFC3339("2026-12-16T16:20:16.1234+01:00").value();
//   formatRFC3339(t)                 // -> "2026-12-16T15:20:16.1234Z"
//   json::encode(t)                  // -> "\"2026-12-16T15:20:16.1234Z\""
//   secondsBetween(t, t + 90s)       // -> 90.0
//
// A TimePoint counts nanoseconds in 64 bits, so it spans 1677-09-21T00:12:43.145224192Z to
// 2262-04-11T23:47:16.854775807Z; texts outside that span do not parse.
#pragma once

#include <chrono>
#include <optional>
#include <ratio>
#include <string>
#include <string_view>

#include "core/json/json_fwd.h"

namespace quorel {

using TimePoint = std::chrono::system_clock::time_point;
static_assert(std::is_same_v<TimePoint::duration::period, std::nano>, "TimePoint counts nanoseconds");

// "YYYY-MM-DDTHH:MM:SS[.fraction]Z" in UTC; the fraction has no trailing zeros and is left out
// when the point lies on a whole second. Allocates the result only.
std::string formatRFC3339(TimePoint point);

// Reads an RFC 3339 date-time: "T" (or "t", or one space) between date and time, an optional
// fraction of any length (digits beyond nanoseconds are dropped), and "Z", "z" or an offset
// "+HH:MM"/"-HH:MM". Nothing for any other text, an impossible date or time (2026-02-30,
// 24:00:00, a leap second :60) or a point outside the TimePoint span. No allocation.
[[nodiscard]] std::optional<TimePoint> parseRFC3339(std::string_view text);

// `to` minus `from` in seconds: exact to the nanosecond while the difference fits 64-bit
// nanoseconds (about 292 years), otherwise as close as a double allows. Never overflows.
double secondsBetween(TimePoint from, TimePoint to);

// `point` moved by `seconds`, rounded to the nanosecond and saturated at the ends of the
// TimePoint span (so a huge duration gives TimePoint::max()). NaN leaves the point unchanged.
TimePoint addingSeconds(TimePoint point, double seconds);

template <>
struct json::Codec<TimePoint> {
  // A string in the form parseRFC3339 accepts; anything else fails with its path.
  [[nodiscard]] static json::Result<TimePoint> read(const json::Node& node);
  // The formatRFC3339 text.
  static void write(json::Value& out, TimePoint point);
};

}  // namespace quorel
