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

std::optional<std::int64_t> QuietHours::parseTime(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 2 || text.size() != colon + 3) return std::nullopt;
  auto digits = [](std::string_view part) -> std::optional<std::int64_t> {
    std::int64_t v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    return v;
  };
  const auto hours = digits(text.substr(0, colon));
  const auto minutes = digits(text.substr(colon + 1));
  if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  return *hours * 60 + *minutes;
}

namespace {

// A minute of the day as minutes or as "HH:MM"; missing or null keeps `out`.
void readMinute(json::Fields& f, std::string_view key, std::int64_t& out) {
  const json::Value* v = f.find(key);
  if (!f.ok() || v == nullptr || !v->is_string()) {
    f.tolerant(key, out);
    return;
  }
  const auto minute = QuietHours::parseTime(v->get_ref<const std::string&>());
  if (!minute) {
    f.fail(f.child(key).error("expected minutes since midnight or a time \"HH:MM\" from 00:00 to 23:59, got " +
                              json::dump(*v)));
    return;
  }
  out = *minute;
}

}  // namespace

json::Result<QuietHours> json::Codec<QuietHours>::read(const json::Node& node) {
  QuietHours q;
  json::Fields f(node);
  f.tolerant("enabled", q.enabled);
  readMinute(f, "start", q.start);
  readMinute(f, "end", q.end);
  f.tolerant("cap", q.cap);
  return f.result(std::move(q));
}

void json::Codec<QuietHours>::write(json::Value& out, const QuietHours& q) {
  json::Object(out).field("enabled", q.enabled).field("start", q.start).field("end", q.end).field("cap", q.cap);
}

std::string QuietHours::schedule() const { return enabled ? label(start) + "–" + label(end) : std::string("off"); }

}  // namespace quorel
