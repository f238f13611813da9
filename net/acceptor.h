// The accept loop of every server of this program (the control socket's UNIX socket, the remote
// interface's and the widget host's TCP sockets), bounded by a connection limit: when the limit
// is reached a connection that may give way (one that has sent nothing first; the server keeps
// that order) is closed to make room for the new one; when none may, the server's `Overflow`
// rule applies. Running out of descriptors is treated like the limit: once a client waits, a
// connection gives way; otherwise the loop pauses briefly instead of spinning.
//
//   net::Acceptor<tcp> acceptor(io.get_executor());
//   acceptor.socket().open(…); acceptor.socket().bind(…); acceptor.socket().listen();
//   asio::co_spawn(io, acceptor.run({.limit = 2, .overflow = Overflow::refuse, .room = room},
//                                   [](tcp::socket s) { /* serve it */ }), asio::detached);
//   // two busy connections, a third client: refused at once (closed without being served);
//   // two idle ones, a third client: `room.shed()` closes one, the third is served.
//   acceptor.freed();   // a connection ended: a loop that waits for room looks again
//
// Use it on its event loop's thread only. The acceptor must outlive `run` (close it first).
#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <functional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorel::net {

// Whether an accept failed for want of descriptors or memory (a connection giving way helps).
[[nodiscard]] inline bool outOfDescriptors(const boost::system::error_code& ec) {
  return ec == boost::asio::error::no_descriptors || ec.value() == ENFILE ||
         ec == boost::asio::error::no_buffer_space || ec == boost::asio::error::no_memory;
}

template <class Protocol>
class Acceptor {
 public:
  using Socket = typename Protocol::socket;

  // What happens to a new client when every connection is taken and none may give way.
  enum class Overflow {
    wait,    // it waits in the listen queue until a connection ends (one accepted as the last
             // place was taken is served beyond the limit)
    refuse,  // it is accepted and told no at once (`Policy::refuse`, else closed)
  };
  // How the server's connections make room; all called on the loop's thread.
  struct Room {
    std::function<std::size_t()> staying;  // connections that keep their place
    std::function<bool()> mayShed;         // whether one would give way
    std::function<void()> shed;            // closes the one that gives way first
  };
  struct Policy {
    std::size_t limit = 0;
    Overflow overflow = Overflow::wait;
    Room room;
    std::function<void(Socket&)> refuse;  // the last words to a refused client (optional)
  };

  // A pause after a failed accept: short once a connection gave way, longer otherwise.
  static constexpr std::chrono::milliseconds shedPause{1};
  static constexpr std::chrono::milliseconds failurePause{50};

  template <class Executor>
  explicit Acceptor(const Executor& executor) : acceptor_(executor), freed_(executor) {}

  typename Protocol::acceptor& socket() { return acceptor_; }
  const typename Protocol::acceptor& socket() const { return acceptor_; }

  // Accepts until `close` and hands each connection that keeps a place to `take`.
  boost::asio::awaitable<void> run(Policy policy, std::function<void(Socket)> take) {
    constexpr auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
    const auto full = [&] { return policy.room.staying() >= policy.limit; };
    for (;;) {
      while (!closed_ && policy.overflow == Overflow::wait && full() && !policy.room.mayShed()) {
        freed_.expires_at(boost::asio::steady_timer::time_point::max());
        co_await freed_.async_wait(token);
      }
      if (closed_) co_return;
      auto [ec, socket] = co_await acceptor_.async_accept(token);
      if (closed_ || !acceptor_.is_open()) co_return;
      if (ec) {
        // Out of descriptors (which accept also says when no client is waiting): once a client
        // waits, a connection that may give way does; with none, pause instead of spinning.
        auto pause = failurePause;
        if (outOfDescriptors(ec)) {
          auto [waited] = co_await acceptor_.async_wait(Protocol::acceptor::wait_read, token);
          if (closed_ || !acceptor_.is_open()) co_return;
          if (!waited && policy.room.mayShed()) {
            policy.room.shed();
            pause = shedPause;
          }
        }
        boost::asio::steady_timer timer(acceptor_.get_executor(), pause);
        co_await timer.async_wait(token);
        continue;
      }
      if (full()) {
        if (policy.room.mayShed()) {
          policy.room.shed();
        } else if (policy.overflow == Overflow::refuse) {
          ++refused_;
          if (policy.refuse) policy.refuse(socket);
          boost::system::error_code ignored;
          socket.close(ignored);
          continue;
        }
      }
      take(std::move(socket));
    }
  }

  // A connection ended: a loop that waits for room looks again.
  void freed() { freed_.cancel(); }
  // Stops accepting and ends `run`.
  void close() {
    closed_ = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    freed_.cancel();
  }
  // Clients refused at once so far.
  [[nodiscard]] std::size_t refused() const { return refused_; }

 private:
  typename Protocol::acceptor acceptor_;
  boost::asio::steady_timer freed_;
  std::size_t refused_ = 0;
  bool closed_ = false;
};

}  // namespace quorel::net
