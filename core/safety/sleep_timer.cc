#include "core/safety/sleep_timer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/json/json.h"

namespace quorel {

SleepTimer::SleepTimer(TimePoint start_, std::int64_t minutes)
    : start(start_), duration(static_cast<double>(std::max<std::int64_t>(minutes, 1)) * 60.0) {}

TimePoint SleepTimer::end() const { return addingSeconds(start, duration); }

double SleepTimer::fade() const { return std::min(duration, 120.0); }

double SleepTimer::remaining(TimePoint at) const {
  // duration - (at - start) rather than end() - at: the same value without rounding `end` to
  // nanoseconds or saturating it.
  return duration - secondsBetween(start, at);
}

std::optional<float> SleepTimer::level(TimePoint at) const {
  double left = remaining(at);
  if (!(left > 0)) return std::nullopt;
  if (left < fade()) {
    float ratio = static_cast<float>(left / fade());
    return ratio * ratio;
  }
  return 1.0f;
}

std::int64_t SleepTimer::minutesLeft(TimePoint at) const {
  double minutes = std::ceil(remaining(at) / 60.0);
  if (!(minutes > 0)) return 0;  // also NaN
  // 2^63 is the first double beyond INT64_MAX.
  if (minutes >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(minutes);
}

json::Result<SleepTimer> json::Codec<SleepTimer>::read(const json::Node& node) {
  SleepTimer timer(TimePoint{}, 1);
  json::Fields f(node);
  f.required("start", timer.start).required("duration", timer.duration);
  return f.result(std::move(timer));
}

void json::Codec<SleepTimer>::write(json::Value& out, const SleepTimer& timer) {
  json::Object(out).field("start", timer.start).field("duration", timer.duration);
}

}  // namespace quorel
