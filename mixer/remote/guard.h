// How the remote interface slows down guessing: wrong (or missing) tokens are counted per peer
// address and in total, and an answer that refuses a request's credentials waits when either
// count is high. A request with the right token is never delayed (the listener asks only for
// refused ones), so the owner is not punished for what came before from the same address.
// Failures are logged as a count per interval, not a line each.
//
//   RemoteGuard guard;
//   for (int i = 0; i < 10; ++i) guard.failed("192.0.2.7", now);
//   guard.delay("192.0.2.7", now)        // -> 2 s, for a minute
//   guard.delay("192.0.2.8", now)        // -> 0: another peer (until 100 failures in all)
//   guard.failed("192.0.2.7", "wrong token (GET /state)", now)
//       // -> "192.0.2.7: wrong token (GET /state)" for the first of a 10-s interval, then nothing
//       //    until the interval is over; the next line begins "42 more refused …"
//   guard.unlogged(now + 1min)   // -> "42 more refused (…) in the 60 s before" when some wait
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorel {

// Remembers at most `maxPeers` peers (the longest quiet one is forgotten first), so memory stays
// bounded whatever the addresses. O(1) per call, plus O(peers) when the table is full.
class RemoteGuard {
 public:
  using Clock = std::chrono::steady_clock;
  // Per peer: after `maxFailures` within `window`, its refused requests wait `delayTime` until
  // fewer than `maxFailures` of its failures lie within the last `window`.
  static constexpr std::size_t maxFailures = 10;
  static constexpr std::chrono::seconds window{60};
  static constexpr std::chrono::seconds delayTime{2};
  static constexpr std::size_t maxPeers = 4096;
  // In total: after `maxTotalFailures` within `window` from all peers together, every refused
  // request waits `delayTime`, so that sending from many addresses (127.x.y.z) gains nothing.
  static constexpr std::size_t maxTotalFailures = 100;
  // At most one log line per interval; the failures in between are counted in the next one.
  static constexpr std::chrono::seconds logInterval{10};
  // The longest peer name and request description in a log line, in bytes.
  static constexpr std::size_t maxLoggedBytes = 120;

  // Notes a wrong or missing token from `peer` at `now`.
  void failed(std::string_view peer, Clock::time_point now);
  // Notes it too, and gives the log line due: the first failure of an interval names the peer
  // and `what` (both cut to `maxLoggedBytes` and made printable), with the count of those not
  // logged since the last line; nothing within the interval.
  [[nodiscard]] std::optional<std::string> failed(std::string_view peer, std::string_view what, Clock::time_point now);
  // The failures not logged yet, once the interval of the last line is over: a line counting
  // them (the next `failed` line would), so that the end of a burst is not left out until the
  // next failure; nothing otherwise. Call it now and then (the mixer does every minute).
  [[nodiscard]] std::optional<std::string> unlogged(Clock::time_point now);
  // How long to wait before refusing `peer` at `now`: zero, or `delayTime` (its own failures, or
  // all failures together, are too many).
  [[nodiscard]] Clock::duration delay(std::string_view peer, Clock::time_point now) const;
  // The part of `delay` that comes from `peer`'s own failures.
  [[nodiscard]] Clock::duration peerDelay(std::string_view peer, Clock::time_point now) const;
  std::size_t peers() const { return peers_.size(); }

 private:
  // The latest failures, oldest first once full.
  template <std::size_t N>
  struct Ring {
    Clock::time_point times[N];
    std::size_t next = 0;
    std::size_t count = 0;
    void add(Clock::time_point t) {
      times[next] = t;
      next = (next + 1) % N;
      count = count < N ? count + 1 : N;
    }
    // Whether all N lie within `window` before `now`.
    bool full(Clock::time_point now) const { return count == N && now - times[next] < window; }
  };
  struct Failures {
    Ring<maxFailures> ring;
    Clock::time_point last;
  };
  std::unordered_map<std::string, Failures> peers_;
  Ring<maxTotalFailures> total_;
  std::optional<Clock::time_point> logged_;  // when the last line was given
  std::size_t unlogged_ = 0;                 // failures since, not in a line
};

}  // namespace quorel
