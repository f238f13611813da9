// The connections of one HTTP server's event loop (Boost.Asio), kept by what they are doing with
// `HttpConnections::Waiters`: a coroutine closes those whose phase has lasted longer than the
// request timeout, the one that has sent nothing for longest gives way when a new client needs
// room, and an answer that ends a connection is followed by an orderly close. The widget host
// (one set per I/O thread) and the mixer's remote interface serve on it.
//
//   net::HttpConnectionSet set(io, std::chrono::seconds(5));
//   asio::co_spawn(io, set.sweep(), asio::detached);
//   HttpConnectionSet::Connection c(std::move(socket));
//   set.enter(c, HttpConnectionSet::Phase::idle);   // closed after 5 s without a byte
//   set.shedOne()                                    // -> true: c was closed to make room
//
// Not thread-safe: use a set on its event loop's thread only (`waiting()` excepted). Declare it
// before the event loop it serves: connections live in coroutine frames, which the loop destroys,
// and leave the set as they go.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/remote/connections.h"

namespace quorel::net {

class HttpConnectionSet {
 public:
  using Phase = HttpConnections::Waiter::Phase;
  using Clock = HttpConnections::Waiter::Clock;

  // One connection: its place in the set and its socket. Leaves the set when destroyed.
  struct Connection : HttpConnections::Waiter {
    explicit Connection(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}
    boost::asio::ip::tcp::socket socket;
    bool gaveWay = false;  // closed to make room, its coroutine not yet ended
  };

  explicit HttpConnectionSet(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  // Moves `c` into `phase`, its deadline counting from now (streaming has none).
  void enter(Connection& c, Phase phase);
  // Closes the socket of `c` at once (its coroutine then ends) and takes it out of the set.
  void close(Connection& c);
  // Closes the connection that gives way first (`Waiters::sheddable`); false when every one is
  // busy or streaming. It counts in `givingWay` until its coroutine calls `ended`.
  bool shedOne();
  // The end of a connection's coroutine: closes it if still open.
  void ended(Connection& c);
  // Connections closed to make room whose coroutines have not ended yet: they hold no place.
  std::size_t givingWay() const { return givingWay_; }
  // Closes every connection in the set and ends `sweep`.
  void closeAll();
  // Whether some connection would give way. Its count, readable from any thread.
  bool anyWaiting() const { return waiting_ > 0; }
  std::size_t waiting() const { return waiting_; }

  // Reads from `c` until the bytes in `buffer` (those left by an earlier request first) frame a
  // request or never will (malformed, too large; the client ending its side mid-request is
  // malformed), moving `c` from idle to partial at its first byte. Nothing when the connection
  // failed or was closed. Reads at most `maxRequestBytes` into the buffer.
  boost::asio::awaitable<std::optional<HttpConnections::Framing>> read(Connection& c, std::string& buffer,
                                                                      std::size_t maxRequestBytes,
                                                                      HttpConnections::Bodies bodies);

  // Closes connections whose deadline has passed, until `closeAll`. Spawn it once on the loop.
  // Its timer lives in its frame, so the set needs no event loop of its own.
  boost::asio::awaitable<void> sweep();
  // Ends a connection after an answer that closes it: the send side is shut, and what the client
  // still sends is read until it closes (within the deadline), so that closing does not reset the
  // connection before the client has read the answer. Meanwhile the connection is in `waiting`:
  // busy, or idle to let it give way to new clients once its answer is out.
  boost::asio::awaitable<void> finish(Connection& c, Phase waiting = Phase::busy);

 private:
  static bool mayGiveWay(const Connection& c);
  HttpConnections::Waiters waiters_;
  std::chrono::milliseconds timeout_;
  boost::asio::steady_timer* sweepTimer_ = nullptr;  // the sweeper's, while it runs
  std::atomic<std::size_t> waiting_{0};  // idle or with part of a head: connections that may give way
  std::size_t givingWay_ = 0;
  bool closed_ = false;
};

}  // namespace quorel::net
