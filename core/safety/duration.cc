#include "core/safety/duration.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace quorel::Duration {

std::string short_(double seconds) {
  double whole = std::trunc(seconds / 60);
  std::int64_t minutes = 0;
  // ±2^63 are exact doubles; INT64_MAX is not.
  if (std::isnan(whole))
    minutes = 0;
  else if (whole >= 9223372036854775808.0)
    minutes = std::numeric_limits<std::int64_t>::max();
  else if (whole < -9223372036854775808.0)
    minutes = std::numeric_limits<std::int64_t>::min();
  else
    minutes = static_cast<std::int64_t>(whole);
  if (minutes <= 59) return std::to_string(minutes) + "m";
  std::int64_t hours = minutes / 60, rest = minutes % 60;
  if (rest == 0) return std::to_string(hours) + "h";
  return std::to_string(hours) + "h " + std::to_string(rest) + "m";
}

}  // namespace quorel::Duration
