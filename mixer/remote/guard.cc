/*
 * Records refused credentials in fixed-size rings of times, one per peer and one for all peers,
 * and answers from them how long a refusal should wait. The `failed` that returns a line records
 * through the other one first, so failures that are not logged still count towards the delay. It
 * shares the time of the last line and the unlogged count with `unlogged`.
 */
#include "mixer/remote/guard.h"

#include <algorithm>

#include "core/text/text.h"

namespace quorel {

void RemoteGuard::failed(std::string_view peer, Clock::time_point now) {
  auto it = peers_.find(std::string(peer));
  if (it == peers_.end()) {
    if (peers_.size() >= maxPeers) {
      // Runs only for a new peer and before it is inserted, so the newcomer cannot be the one
      // evicted.
      auto quiet = std::min_element(peers_.begin(), peers_.end(),
                                    [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
      peers_.erase(quiet);
    }
    it = peers_.emplace(std::string(peer), Failures{}).first;
  }
  it->second.ring.add(now);
  it->second.last = now;
  total_.add(now);
}

std::optional<std::string> RemoteGuard::failed(std::string_view peer, std::string_view what, Clock::time_point now) {
  failed(peer, now);
  if (logged_ && now - *logged_ < logInterval) {
    ++unlogged_;
    return std::nullopt;
  }
  // Must come before `logged_` is moved to `now`, because the count's time span is measured from
  // the previous line.
  std::string line = unlogged(now).value_or("");
  if (!line.empty()) line += "; ";
  line += text::forLog(peer, maxLoggedBytes) + ": " + text::forLog(what, maxLoggedBytes);
  logged_ = now;
  return line;
}

std::optional<std::string> RemoteGuard::unlogged(Clock::time_point now) {
  if (unlogged_ == 0 || !logged_ || now - *logged_ < logInterval) return std::nullopt;
  std::string line = std::to_string(unlogged_) + " more refused (wrong or missing token) in the " +
                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - *logged_).count()) +
                     " s before";
  // A count line opens an interval too, so a failure just after it is counted rather than logged.
  logged_ = now;
  unlogged_ = 0;
  return line;
}

RemoteGuard::Clock::duration RemoteGuard::peerDelay(std::string_view peer, Clock::time_point now) const {
  auto it = peers_.find(std::string(peer));
  if (it == peers_.end() || !it->second.ring.full(now)) return Clock::duration::zero();
  return delayTime;
}

RemoteGuard::Clock::duration RemoteGuard::delay(std::string_view peer, Clock::time_point now) const {
  if (total_.full(now)) return delayTime;
  return peerDelay(peer, now);
}

}  // namespace quorel
