// HTTP connection handling shared by the widget host and the mixer's remote interface: how many
// connections a server takes (from the process's file descriptor limit), how the bytes received
// so far frame a request (a malformed head is known at once), and the bookkeeping of connections
// by what they are doing: which one gives way when a new client needs room, and which have waited
// too long. The lists are intrusive, so every step is O(1) and allocates nothing, also with
// thousands of connections.
//
//   HttpConnections::limit(1024)                          // -> 992 (what the reserve leaves)
//   HttpConnections::frame("GET / HTTP/1.1\r\n\r\n", 16384).kind     // -> Framing::Kind::request
//   HttpConnections::frame("\x16\x03\x01", 16384).kind                // -> Framing::Kind::malformed
//
//   HttpConnections::Waiters w;
//   HttpConnections::Waiter a, b;
//   w.enter(a, Waiter::Phase::partial, t0);   // a has sent part of a request head
//   w.enter(b, Waiter::Phase::idle, t0 + 1s); // b has sent nothing
//   w.sheddable()                             // -> &b: one that sent nothing goes first
//   w.nextDeadline(5s)                        // -> t0 + 5s
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/intrusive/list.hpp>

#include "core/remote/remote_api.h"

namespace quorel::HttpConnections {

// File descriptors kept for a server's own use (its event loop, watchers, files) when its
// connection limit is sized from the descriptor limit.
inline constexpr std::size_t reservedDescriptors = 32;
// The most connections a server takes on its own, whatever the descriptor limit: bounds memory.
inline constexpr std::size_t maxAutoConnections = 4096;

// The connection limit for a soft descriptor limit (RLIMIT_NOFILE): what is left after
// `reserved`, at least 4, at most `maxAutoConnections`. Pure.
std::size_t limit(std::uint64_t descriptorLimit, std::size_t reserved = reservedDescriptors);
// `limit` of this process's soft descriptor limit (1024 when it cannot be read or is unlimited).
std::size_t processLimit(std::size_t reserved = reservedDescriptors);

// What the bytes received so far on a connection hold, from their first byte.
struct Framing {
  enum class Kind {
    incomplete,  // more bytes may still make a request
    request,     // a whole request: `head`, `request` and `size` are set
    malformed,   // these bytes can never start a request: answer 400 at once
    tooLarge,    // no whole request within the size limit: answer 400
  };
  Kind kind = Kind::incomplete;
  std::optional<RequestHead> head;
  std::optional<Request> request;
  std::size_t size = 0;  // the request's bytes (head and body): where the next request starts
  std::string why;       // for malformed and tooLarge: the text of the 400 answer
};

// Whether a server reads request bodies.
enum class Bodies {
  refused,  // GET and HEAD only: a complete head with a body still to come is malformed
  taken,    // a body of the announced length is awaited (tooLarge at once when it cannot fit)
};

// Frames the first request of `bytes`. A request is malformed as soon as that is certain: its
// method holds a character that no method has (binary data, a TLS hello), its request line ends
// with fewer than two words, or its head is complete but `RemoteAPI::parse` finds no request in
// it while no body can complete it (a negative, unreadable or contradictory length, or, with
// `Bodies::refused`, any body still to come). tooLarge when `maxRequestBytes` or more bytes hold
// no whole request, or when the announced body cannot fit. O(bytes).
Framing frame(std::string_view bytes, std::size_t maxRequestBytes, Bodies bodies = Bodies::refused);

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
  // Some connection in any phase (streaming included), or nothing: for closing them all.
  Waiter* any();

 private:
  using List = boost::intrusive::list<Waiter,
                                      boost::intrusive::member_hook<Waiter, decltype(Waiter::hook), &Waiter::hook>,
                                      boost::intrusive::constant_time_size<false>>;
  List& listOf(Phase phase);
  List idle_, partial_, busy_, streaming_;
};

}  // namespace quorel::HttpConnections
