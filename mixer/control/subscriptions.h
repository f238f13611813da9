// The peers of the control socket that follow the mixer (the window, status-bar modules): who
// subscribed, who wants levels, and when the next status push may go out, so that a burst of
// changes becomes one push per `statusInterval` and never a stream of them.
//
//   Subscriptions subs;
//   subs.subscribe(7, /*levels=*/true);
//   subs.changed(t0)                 // -> t0: nothing was pushed yet, push now
//   subs.pushed(t0);
//   subs.changed(t0 + 5ms)           // -> t0 + 34ms: the earliest moment of the next push
//   subs.changed(t0 + 6ms)           // -> nothing: that push is already due, it carries this change
//   subs.withLevels()                // -> {7}
//
// The requests and pushes on the wire (one JSON object per line):
//   {"subscribe":{"levels":true}}   answered {"ok":true,"status":{…}}; then {"status":{…}} after every
//                                   change, and {"levels":{"KEY":0.42,…}} 20 times a second while
//                                   "levels" is true (send it again with false to stop them)
// Pure: the service owns the timers and the connections. Not thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"

namespace quorel {

class Subscriptions {
 public:
  using Clock = std::chrono::steady_clock;
  using Connection = std::uint64_t;
  // At most 30 status pushes a second.
  static constexpr std::chrono::milliseconds statusInterval{34};
  // Levels 20 times a second.
  static constexpr std::chrono::milliseconds levelInterval{50};

  // Adds or updates a subscriber.
  void subscribe(Connection connection, bool levels);
  // Forgets a subscriber (its connection closed); false when it was none.
  bool unsubscribe(Connection connection);
  [[nodiscard]] bool contains(Connection connection) const { return levels_.contains(connection); }
  [[nodiscard]] bool empty() const { return levels_.empty(); }
  [[nodiscard]] std::vector<Connection> all() const;
  [[nodiscard]] std::vector<Connection> withLevels() const;

  // Notes a change at `now`: the moment the push that carries it should go out, or nothing when
  // a push is already due (it will carry this change too) or nobody listens.
  [[nodiscard]] std::optional<Clock::time_point> changed(Clock::time_point now);
  // Notes that the status was pushed at `now`.
  void pushed(Clock::time_point now);

  // The lines pushed to subscribers, without the newline.
  [[nodiscard]] static std::string statusPush(const json::Value& status);
  // Levels as linear peaks 0 … 1 by application key, in the order given.
  [[nodiscard]] static std::string levelsPush(const std::vector<std::pair<std::string, float>>& levels);

 private:
  std::map<Connection, bool> levels_;  // subscriber → wants levels
  std::optional<Clock::time_point> lastPush_;
  bool due_ = false;
};

}  // namespace quorel
