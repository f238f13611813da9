#include "core/time/time_point.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "core/json/json.h"

namespace quorel {

namespace {

constexpr std::int64_t nanosPerSecond = 1'000'000'000;
constexpr std::int64_t secondsPerDay = 86'400;

// Floor division and its non-negative remainder, without overflow for any dividend.
struct FloorDiv {
  std::int64_t quotient;
  std::int64_t remainder;
};
FloorDiv floorDiv(std::int64_t value, std::int64_t divisor) {
  std::int64_t q = value / divisor;
  std::int64_t r = value % divisor;
  if (r < 0) {
    r += divisor;
    --q;
  }
  return {q, r};
}

// Reads exactly `count` ASCII digits at `pos`.
bool digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

}  // namespace

std::string formatRFC3339(TimePoint point) {
  auto [seconds, nanos] = floorDiv(point.time_since_epoch().count(), nanosPerSecond);
  auto [days, secondOfDay] = floorDiv(seconds, secondsPerDay);
  std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                        static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                        static_cast<int>(secondOfDay % 60));
  std::string out(buf, static_cast<std::size_t>(n));
  if (nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    std::string_view f(frac);
    while (f.back() == '0') f.remove_suffix(1);
    out += f;
  }
  out += 'Z';
  return out;
}

std::optional<TimePoint> parseRFC3339(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) ||
      text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
      !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
      !digits(text, 17, 2, second))
    return std::nullopt;
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    std::int64_t scale = nanosPerSecond;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (scale > 1) {
        scale /= 10;
        nanos += (text[pos] - '0') * scale;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  std::int64_t offsetSeconds = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int oh = 0, om = 0;
    if (!digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !digits(text, pos + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offsetSeconds = (text[pos] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                   std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  // Years 0000-9999 keep every step below well inside 64 bits except the final scaling.
  std::int64_t seconds = std::chrono::sys_days(date).time_since_epoch().count() * secondsPerDay + hour * 3600 +
                         minute * 60 + second - offsetSeconds;
  // Before the epoch, scale one second less and take the rest back, so that the earliest representable
  // point (whose whole seconds alone lie outside the span) still reads.
  if (seconds < 0 && nanos > 0) {
    seconds += 1;
    nanos -= nanosPerSecond;
  }
  std::int64_t count = 0;
  if (__builtin_mul_overflow(seconds, nanosPerSecond, &count) || __builtin_add_overflow(count, nanos, &count))
    return std::nullopt;
  return TimePoint(TimePoint::duration(count));
}

double secondsBetween(TimePoint from, TimePoint to) {
  std::int64_t a = from.time_since_epoch().count();
  std::int64_t b = to.time_since_epoch().count();
  std::int64_t diff = 0;
  if (!__builtin_sub_overflow(b, a, &diff)) {
    // Whole seconds and the rest apart, so that both parts convert exactly.
    auto [s, ns] = floorDiv(diff, nanosPerSecond);
    return static_cast<double>(s) + static_cast<double>(ns) / 1e9;
  }
  return (static_cast<double>(b) - static_cast<double>(a)) / 1e9;
}

TimePoint addingSeconds(TimePoint point, double seconds) {
  if (std::isnan(seconds)) return point;
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  double nanos = std::nearbyint(seconds * 1e9);
  // 2^63 is exactly representable; anything at or beyond it cannot be added.
  if (nanos >= 9223372036854775808.0) return TimePoint::max();
  if (nanos < -9223372036854775808.0) return TimePoint::min();
  std::int64_t count = 0;
  if (__builtin_add_overflow(point.time_since_epoch().count(), static_cast<std::int64_t>(nanos), &count))
    return nanos > 0 ? TimePoint(TimePoint::duration(max)) : TimePoint(TimePoint::duration(min));
  return TimePoint(TimePoint::duration(count));
}

json::Result<TimePoint> json::Codec<TimePoint>::read(const json::Node& node) {
  const json::Value& v = node.value();
  if (!v.is_string()) return std::unexpected(node.expected("an RFC 3339 point in time"));
  auto point = parseRFC3339(v.get_ref<const std::string&>());
  if (!point) return std::unexpected(node.error("expected an RFC 3339 point in time from 1677-09-21 to 2262-04-11, got " + json::dump(v)));
  return *point;
}

void json::Codec<TimePoint>::write(json::Value& out, TimePoint point) { out = formatRFC3339(point); }

}  // namespace quorel
