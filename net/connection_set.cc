/*
 * Tracks each connection's phase and lets deadlines, new clients or shutdown close its socket,
 * which ends the read its coroutine waits on. A connection goes through `enter` at each phase
 * change, `read` for a request, `finish` after a last answer, and `ended` when its coroutine is
 * over. `sweep` runs beside them on one timer that `enter` and `closeAll` may cut short.
 */
#include "net/connection_set.h"

#include <algorithm>
#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorel::net {

namespace asio = boost::asio;

namespace {
// Errors come back as values beside the result, so a cancelled timer or a closed socket does not
// throw through the coroutines.
constexpr auto token = asio::as_tuple(asio::use_awaitable);
}  // namespace

// A closed connection keeps its last phase, so only the link tells whether it still counts.
bool HttpConnectionSet::mayGiveWay(const Connection& c) {
  return c.hook.is_linked() && (c.phase == Phase::idle || c.phase == Phase::partial);
}

void HttpConnectionSet::enter(Connection& c, Phase phase) {
  const bool wasTimed = waiters_.anyTimed();
  // Taken out under the old phase and counted again under the new one, so idle to partial leaves
  // `waiting_` unchanged.
  if (mayGiveWay(c)) --waiting_;
  waiters_.enter(c, phase, Clock::now());
  if (mayGiveWay(c)) ++waiting_;
  // The sweeper sleeps without end while nothing is timed: wake it. (Otherwise the new deadline
  // is the latest of all, so its wait stays right.)
  if (!wasTimed && phase != Phase::streaming && sweepTimer_ != nullptr) sweepTimer_->cancel();
}

void HttpConnectionSet::close(Connection& c) {
  // Must come before `leave`: once unlinked, the connection no longer counts as waiting and
  // `waiting_` would stay too high. A second close finds it unlinked and subtracts nothing.
  if (mayGiveWay(c)) --waiting_;
  HttpConnections::Waiters::leave(c);
  boost::system::error_code ignored;
  c.socket.close(ignored);
}

bool HttpConnectionSet::shedOne() {
  HttpConnections::Waiter* w = waiters_.sheddable();
  if (w == nullptr) return false;
  auto& c = static_cast<Connection&>(*w);
  close(c);
  c.gaveWay = true;
  ++givingWay_;
  return true;
}

void HttpConnectionSet::ended(Connection& c) {
  close(c);
  if (c.gaveWay) --givingWay_;
  c.gaveWay = false;
}

void HttpConnectionSet::closeAll() {
  // Set before the cancel, so the woken sweeper sees it and leaves its loop.
  closed_ = true;
  if (sweepTimer_ != nullptr) sweepTimer_->cancel();
  while (HttpConnections::Waiter* w = waiters_.any()) close(static_cast<Connection&>(*w));
}

asio::awaitable<void> HttpConnectionSet::sweep() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  sweepTimer_ = &timer;
  // Clears the pointer also when the suspended frame is destroyed. Declared after `timer`, it runs
  // first, so `sweepTimer_` never points to a dead timer.
  struct Forget {
    asio::steady_timer*& timer;
    ~Forget() { timer = nullptr; }
  } forget{sweepTimer_};
  while (!closed_) {
    timer.expires_at(waiters_.nextDeadline(timeout_).value_or(asio::steady_timer::time_point::max()));
    co_await timer.async_wait(token);
    while (HttpConnections::Waiter* w = waiters_.expired(Clock::now(), timeout_)) close(static_cast<Connection&>(*w));
  }
}

asio::awaitable<void> HttpConnectionSet::finish(Connection& c, Phase waiting) {
  enter(c, waiting);
  boost::system::error_code ignored;
  c.socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  std::array<char, 1024> sink;
  // Reads do not renew the deadline set above, so a client that keeps sending is still cut off.
  // The loop ends on any error, be it the client's close or ours.
  for (;;) {
    auto [ec, n] = co_await c.socket.async_read_some(asio::buffer(sink), token);
    if (ec) break;
  }
}

asio::awaitable<std::optional<HttpConnections::Framing>> HttpConnectionSet::read(Connection& c, std::string& buffer,
                                                                                  std::size_t maxRequestBytes,
                                                                                  HttpConnections::Bodies bodies) {
  using Framing = HttpConnections::Framing;
  for (;;) {
    Framing f = buffer.empty() ? Framing{} : HttpConnections::frame(buffer, maxRequestBytes, bodies);
    if (f.kind != Framing::Kind::incomplete) co_return f;
    const std::size_t used = buffer.size();
    // Grows by up to 4096 bytes: with a limit of 65536, 63000 bytes held leave room for 2536.
    buffer.resize(std::min(maxRequestBytes, used + 4096));
    auto [ec, n] = co_await c.socket.async_read_some(asio::buffer(buffer.data() + used, buffer.size() - used), token);
    // Cut back to what arrived before anything looks at the buffer; otherwise the unused zero
    // bytes would be framed as part of the request.
    buffer.resize(used + n);
    // Only the first bytes restart the deadline; later ones find the phase partial, so a request
    // sent slowly gains no time.
    if (n > 0 && c.phase == Phase::idle) enter(c, Phase::partial);
    if (!ec) continue;
    if (ec != asio::error::eof || buffer.empty() || !c.socket.is_open()) co_return std::nullopt;
    // The client finished sending without a whole request.
    f.kind = Framing::Kind::malformed;
    f.why = "Incomplete or malformed request.";
    co_return f;
  }
}


}  // namespace quorel::net
