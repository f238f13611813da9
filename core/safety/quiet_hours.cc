#include "core/safety/quiet_hours.h"

#include <cstdio>

#include "core/json/json.h"

namespace quorel {

bool QuietHours::covers(std::int64_t minute) const {
  if (!enabled || start == end) return false;
  if (start < end) return start <= minute && minute < end;
  return minute >= start || minute < end;
}

std::int64_t QuietHours::minute(TimePoint of, const Calendar& calendar) {
  auto c = calendar.components(of).value_or(Calendar::Components{});
  return std::int64_t{c.hour} * 60 + c.minute;
}

std::string QuietHours::label(std::int64_t minute) {
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%02lld:%02lld", static_cast<long long>(minute / 60),
                        static_cast<long long>(minute % 60));
  return std::string(buf, static_cast<std::size_t>(n));
}

json::Result<QuietHours> json::Codec<QuietHours>::read(const json::Node& node) {
  QuietHours q;
  json::Fields f(node);
  f.tolerant("enabled", q.enabled).tolerant("start", q.start).tolerant("end", q.end).tolerant("cap", q.cap);
  return f.result(std::move(q));
}

void json::Codec<QuietHours>::write(json::Value& out, const QuietHours& q) {
  json::Object(out).field("enabled", q.enabled).field("start", q.start).field("end", q.end).field("cap", q.cap);
}

std::string QuietHours::schedule() const { return enabled ? label(start) + "–" + label(end) : std::string("off"); }

}  // namespace quorel
