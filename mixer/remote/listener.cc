/*
 * Serves the remote interface over HTTP with coroutines on the caller's io_context. `open` binds
 * the socket, then starts an accept loop and a sweeper; each accepted socket gets a coroutine that
 * reads one request, checks its host, asks `handlers.answer`, writes the reply and ends. The
 * running coroutines share ownership of `Impl`, so it can outlive the `RemoteListener`, whose
 * destructor only marks it closed and closes the sockets.
 */
#include "mixer/remote/listener.h"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/remote/connections.h"
#include "net/acceptor.h"
#include "net/address.h"
#include "net/connection_set.h"

namespace quorel {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Makes an awaited operation return its error code in a tuple instead of throwing, so a failed
// write is handled by an ordinary branch.
constexpr auto token = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view textType = "text/plain; charset=utf-8";
// The status of an answer that refuses a request's credentials.
constexpr int unauthorised = 401;

// The status code of a whole response ("HTTP/1.1 401 …"), or 0.
int statusOf(std::string_view response) {
  constexpr std::string_view prefix = "HTTP/1.1 ";
  constexpr std::size_t digits = 3;
  // At least twelve bytes are needed, nine of prefix and three digits; a shorter response must not
  // pass as a one- or two-digit status.
  if (!response.starts_with(prefix) || response.size() < prefix.size() + digits) return 0;
  int status = 0;
  for (char c : response.substr(prefix.size(), digits)) {
    if (c < '0' || c > '9') return 0;
    // For "401" the value goes 4, 40, 401.
    status = status * 10 + (c - '0');
  }
  return status;
}

}  // namespace

bool RemoteListener::isLoopback(std::string_view address) { return net::isLoopback(address); }

struct RemoteListener::Impl : std::enable_shared_from_this<Impl> {
  using Phase = net::HttpConnectionSet::Phase;
  using Connection = net::HttpConnectionSet::Connection;
  using Clock = std::chrono::steady_clock;

  asio::io_context& io;
  Options options;
  Handlers handlers;
  net::HttpConnectionSet connectionSet;
  net::Acceptor<tcp> acceptor;
  std::uint16_t boundPort = 0;
  bool checksHost = false;  // on a loopback address
  // Connections accepted and not yet ended, including those that could give way. It is a plain
  // counter without a lock, so the accept loop and the connections must not run on several threads
  // at once.
  std::size_t open = 0;
  // Tells a coroutine that wakes from its pause that the listener is gone.
  bool closed = false;

  // Members are initialised in the order they are declared: `options` has to stay above
  // `connectionSet`, which reads its timeout from the member because `o` has been moved from by
  // then.
  Impl(asio::io_context& context, Options o, Handlers h)
      : io(context), options(std::move(o)), handlers(std::move(h)), connectionSet(options.limits.requestTimeout),
        acceptor(context.get_executor()) {}

  void enter(Connection& c, Phase phase) { connectionSet.enter(c, phase); }

  // The set's sweeper, keeping the set alive while it runs.
  asio::awaitable<void> sweep() {
    auto self = shared_from_this();
    co_await connectionSet.sweep();
  }

  asio::awaitable<void> acceptLoop() {
    auto self = shared_from_this();
    using Acceptor = net::Acceptor<tcp>;
    // `staying` counts the connections that would not give way: 5 open with 2 giving way leaves 3.
    // The `min` keeps the unsigned subtraction from wrapping to a huge number should the set ever
    // report more than are open.
    Acceptor::Policy policy{
        .limit = options.limits.maxConnections,
        .overflow = Acceptor::Overflow::refuse,
        .room = {.staying = [this] { return open - std::min(open, connectionSet.givingWay()); },
                 .mayShed = [this] { return connectionSet.anyWaiting(); },
                 .shed = [this] { connectionSet.shedOne(); }},
        .refuse = [](tcp::socket& socket) {
          // Told at once, without waiting: a client that does not take it just sees the close.
          static const std::string busy = RemoteAPI::response(503, std::string(textType), "Busy: try again soon.\n");
          boost::system::error_code ignored;
          // A blocking write to a slow client would hold up the accept loop, and with it the other
          // work on this thread.
          socket.non_blocking(true, ignored);
          socket.write_some(asio::buffer(busy), ignored);
          // Ends only the sending side, so the bytes already queued still go out, followed by the
          // end of the stream.
          socket.shutdown(tcp::socket::shutdown_send, ignored);
        }};
    co_await acceptor.run(std::move(policy), [this](tcp::socket socket) {
      // Counted here and not inside the coroutine, so that the next check for room includes a
      // connection whose coroutine has not run yet.
      ++open;
      asio::co_spawn(io, connection(std::move(socket)), asio::detached);
    });
  }

  asio::awaitable<void> connection(tcp::socket socket) {
    auto self = shared_from_this();
    Connection c(std::move(socket));
    // `serve` leaves by several early returns; they all come back here, so the bookkeeping below
    // is written once.
    co_await serve(c);
    connectionSet.ended(c);
    --open;
    // Signalled after `open` has dropped, so that a check for room made now sees the free place.
    acceptor.freed();
  }

  static std::string peerOf(tcp::socket& socket) {
    boost::system::error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    // The endpoint cannot be read once the client has disconnected; such peers share this one
    // name.
    if (ec) return "unknown";
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address.to_string();
  }

  // Writes the answer and ends the connection. Once the answer is out, a client that keeps its
  // side open gives way to new ones like one that has sent nothing.
  asio::awaitable<void> reply(Connection& c, const std::string& bytes) {
    enter(c, Phase::busy);
    // `bytes` is a reference held across a suspension. That works because callers await `reply` in
    // the same expression, which keeps even a temporary response alive until the write is over.
    auto [ec, n] = co_await asio::async_write(c.socket, asio::buffer(bytes), token);
    if (!ec) co_await connectionSet.finish(c, Phase::idle);
  }

  // The answer to a request whose `Host` does not name this listener, or nothing.
  std::optional<std::string> misdirected(const RequestHead& head) const {
    if (!checksHost) return std::nullopt;
    const auto hosts = head.values("Host");
    // Rejects a missing header as well as a repeated one, which also ensures that `front()` below
    // has an element.
    if (hosts.size() != 1) return RemoteAPI::response(400, std::string(textType), "A request needs exactly one Host header.\n");
    if (net::isAllowedHost(hosts.front(), options.address, boundPort)) return std::nullopt;
    return RemoteAPI::response(421, std::string(textType),
                               "This is the Quorel remote interface: it answers requests for " + options.address + ":" +
                                   std::to_string(boundPort) + " or localhost:" + std::to_string(boundPort) + ".\n");
  }

  asio::awaitable<void> serve(Connection& c) {
    const std::size_t maxBytes = options.limits.maxRequestBytes;
    // Taken before the first read, while the client is most likely still connected.
    const std::string peer = peerOf(c.socket);
    std::string buffer;
    enter(c, Phase::idle);
    auto read = co_await connectionSet.read(c, buffer, maxBytes, HttpConnections::Bodies::taken);
    // Without a result there is nothing to answer, so the connection ends silently; a malformed
    // request does give a result and gets a 400 below.
    if (!read) co_return;
    HttpConnections::Framing& f = *read;
    if (f.kind != HttpConnections::Framing::Kind::request) {
      co_await reply(c, RemoteAPI::response(400, std::string(textType), f.why + "\n"));
      co_return;
    }
    // Checked before the handler is called, so a request meant for another host has no effect.
    if (auto answer = misdirected(*f.head)) {
      co_await reply(c, *answer);
      co_return;
    }
    enter(c, Phase::busy);
    const auto authorizations = f.head->values("Authorization");
    // Two or more headers are treated like none: the handler gets no credentials rather than an
    // arbitrary pick.
    const std::optional<std::string_view> authorization =
        authorizations.size() == 1 ? std::optional(authorizations.front()) : std::nullopt;
    const std::string answer = handlers.answer(*f.request, authorization, peer);
    // A refusal of its credentials waits when the peer (or everyone) sent too many; meanwhile
    // the connection gives way to a new client like one that has sent nothing. The right token
    // is never delayed.
    if (statusOf(answer) == unauthorised && handlers.delay) {
      if (const auto wait = handlers.delay(peer); wait > Clock::duration::zero()) {
        enter(c, Phase::idle);
        asio::steady_timer pause(io, wait);
        co_await pause.async_wait(token);
        // The destructor does not cancel this timer, so the coroutine may wake after the listener
        // is gone, or after its socket was closed to make room.
        if (closed || !c.socket.is_open()) co_return;
      }
    }
    co_await reply(c, answer);
  }
};

RemoteListener::RemoteListener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

RemoteListener::~RemoteListener() {
  Impl& impl = *impl_;
  // Set before any socket is closed, so that whatever wakes as a result already sees it.
  impl.closed = true;
  impl.acceptor.close();
  impl.connectionSet.closeAll();  // each connection's coroutine then ends
}

std::expected<std::unique_ptr<RemoteListener>, std::string> RemoteListener::open(asio::io_context& io, Options options,
                                                                               Handlers handlers) {
  const std::string where = options.address + " port " + std::to_string(options.port);
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(options.address, ec);
  if (ec) return std::unexpected("cannot listen on " + where + ": not an IP address");
  // Zero asks for a limit derived from what the process may open. It is filled in before `options`
  // moves into `Impl`, where the accept policy and `maxConnections()` read it.
  if (options.limits.maxConnections == 0) {
    options.limits.maxConnections = HttpConnections::processLimit(HttpConnections::reservedDescriptors + mixerDescriptors);
  }
  auto impl = std::make_shared<Impl>(io, std::move(options), std::move(handlers));
  const tcp::endpoint endpoint(address, impl->options.port);
  tcp::acceptor& acceptor = impl->acceptor.socket();
  acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if the one before succeeded, so `ec` keeps the first failure for the
  // message. Address reuse has to be set before `bind` to have an effect on it.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected("cannot listen on " + where + ": " + ec.message());
  // Asks the socket rather than the options: with port 0 the system picks one, and the host check
  // and `url()` need the real number.
  impl->boundPort = acceptor.local_endpoint(ec).port();
  impl->checksHost = net::isLoopback(address);
  // Started last, after every step that can fail and once the port and host check are set, because
  // connections read both.
  asio::co_spawn(io, impl->acceptLoop(), asio::detached);
  asio::co_spawn(io, impl->sweep(), asio::detached);
  return std::unique_ptr<RemoteListener>(new RemoteListener(std::move(impl)));
}

std::uint16_t RemoteListener::port() const { return impl_->boundPort; }

std::string RemoteListener::url() const {
  boost::system::error_code ec;
  const auto address = impl_->acceptor.socket().local_endpoint(ec).address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return "http://" + host + ":" + std::to_string(port()) + "/";
}

// The limit in force: a zero in the caller's options has been replaced by `open`.
std::size_t RemoteListener::maxConnections() const { return impl_->options.limits.maxConnections; }

std::size_t RemoteListener::refusedConnections() const { return impl_->acceptor.refused(); }

}  // namespace quorel
