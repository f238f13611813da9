/*
 * Holds two things: a map from each connection to whether it wants levels, and the state of the
 * status push, which is the time of the last one and whether another is due. A caller sends at the
 * moment `changed` returns, then reports it through `pushed`, and until that report further
 * changes give nothing.
 */
#include "mixer/control/subscriptions.h"

#include <algorithm>
#include <cmath>

namespace quorel {

void Subscriptions::subscribe(Connection connection, bool levels) { levels_[connection] = levels; }

bool Subscriptions::unsubscribe(Connection connection) { return levels_.erase(connection) > 0; }

std::vector<Subscriptions::Connection> Subscriptions::all() const {
  std::vector<Connection> out;
  for (const auto& [connection, levels] : levels_) out.push_back(connection);
  return out;
}

std::vector<Subscriptions::Connection> Subscriptions::withLevels() const {
  std::vector<Connection> out;
  for (const auto& [connection, levels] : levels_) {
    if (levels) out.push_back(connection);
  }
  return out;
}

std::optional<Subscriptions::Clock::time_point> Subscriptions::changed(Clock::time_point now) {
  // Only `pushed` clears `due_`, so each moment returned from here must be followed by that call.
  if (levels_.empty() || due_) return std::nullopt;
  due_ = true;
  if (!lastPush_ || now - *lastPush_ >= statusInterval) return now;
  return *lastPush_ + statusInterval;
}

void Subscriptions::pushed(Clock::time_point now) {
  lastPush_ = now;
  due_ = false;
}

std::string Subscriptions::statusPush(const json::Value& status) {
  json::Value out = json::Value::object();
  out["status"] = status;
  return json::dump(out);
}

std::string Subscriptions::levelsPush(const std::vector<std::pair<std::string, float>>& levels) {
  json::Value map = json::Value::object();
  for (const auto& [key, level] : levels) {
    // Three decimals are more than a meter can show; a NaN or negative peak reads as silence.
    const float clamped = std::isfinite(level) ? std::clamp(level, 0.0f, 1.0f) : 0.0f;
    // The arithmetic is in double: 0.42f widens to about 0.41999999, becomes 420 after scaling and
    // rounding, and is stored as 0.42.
    map[key] = std::round(clamped * 1000.0) / 1000.0;
  }
  json::Value out = json::Value::object();
  out["levels"] = std::move(map);
  return json::dump(out);
}

}  // namespace quorel
