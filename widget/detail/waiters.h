// The widget host's connections by what they are doing, each kind in the order it began: which
// one gives way when a new client needs room, and which have waited too long. The lists are
// intrusive, so every step is O(1) and allocates nothing, also with thousands of connections.
//
//   detail::Waiters w;
//   detail::Waiter a, b;
//   w.enter(a, Waiter::Phase::partial, t0);   // a has sent part of a request head
//   w.enter(b, Waiter::Phase::idle, t0 + 1s); // b has sent nothing
//   w.sheddable()                             // -> &b: one that sent nothing goes first
//   w.nextDeadline(5s)                        // -> t0 + 5s
#pragma once

#include <chrono>
#include <optional>

#include <boost/intrusive/list.hpp>

namespace quorel::detail {

// One connection's place: derive from it. Leaves its list when destroyed.
struct Waiter {
  enum class Phase {
    idle,       // waiting for a request, nothing of it received yet
    partial,    // waiting for the rest of a request head
    busy,       // writing an answer, or closing
    streaming,  // an event stream: no deadline, never closed to make room
  };
  using Clock = std::chrono::steady_clock;
  Phase phase = Phase::idle;
  Clock::time_point since;  // when the phase began
  boost::intrusive::list_member_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>> hook;
};

class Waiters {
 public:
  using Phase = Waiter::Phase;
  using Clock = Waiter::Clock;

  // Moves `w` into `phase`, beginning at `now`, which must not be earlier than any time given
  // before (each list stays ordered by `since`).
  void enter(Waiter& w, Phase phase, Clock::time_point now);
  // Takes `w` out of every list (it is closing).
  static void leave(Waiter& w) { w.hook.unlink(); }

  // The connection to close when a new one needs room: the one that has waited longest without
  // sending anything, else the one whose head has been on its way longest; nothing when every
  // connection is busy or streaming.
  Waiter* sheddable();
  // When the first timed phase (all but streaming) runs out after `timeout`; nothing without one.
  std::optional<Clock::time_point> nextDeadline(Clock::duration timeout) const;
  // The first connection whose timed phase has run out at `now`, or nothing.
  Waiter* expired(Clock::time_point now, Clock::duration timeout);
  bool anyTimed() const { return !idle_.empty() || !partial_.empty() || !busy_.empty(); }

 private:
  using List = boost::intrusive::list<Waiter,
                                      boost::intrusive::member_hook<Waiter, decltype(Waiter::hook), &Waiter::hook>,
                                      boost::intrusive::constant_time_size<false>>;
  List& listOf(Phase phase);
  List idle_, partial_, busy_, streaming_;
};

}  // namespace quorel::detail
