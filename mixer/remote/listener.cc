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
#include "net/address.h"
#include "net/connection_set.h"

namespace quorel {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto token = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view textType = "text/plain; charset=utf-8";


}  // namespace

bool RemoteListener::isLoopback(std::string_view address) { return net::isLoopback(address); }

struct RemoteListener::Impl : std::enable_shared_from_this<Impl> {
  using Phase = HttpConnectionSet::Phase;
  using Connection = HttpConnectionSet::Connection;
  using Clock = std::chrono::steady_clock;

  asio::io_context& io;
  Options options;
  Handlers handlers;
  HttpConnectionSet connectionSet;
  tcp::acceptor acceptor;
  asio::steady_timer slotFreed;
  std::size_t open = 0;
  bool closed = false;

  Impl(asio::io_context& context, Options o, Handlers h)
      : io(context), options(std::move(o)), handlers(std::move(h)), connectionSet(options.limits.requestTimeout),
        acceptor(context), slotFreed(context) {}

  void enter(Connection& c, Phase phase) { connectionSet.enter(c, phase); }

  // The set's sweeper, keeping the set alive while it runs.
  asio::awaitable<void> sweep() {
    auto self = shared_from_this();
    co_await connectionSet.sweep();
  }

  asio::awaitable<void> acceptLoop() {
    auto self = shared_from_this();
    const std::size_t limit = options.limits.maxConnections;
    for (;;) {
      // At the limit with every connection busy, others wait in the listen queue.
      while (!closed && open >= limit && !connectionSet.anyWaiting()) {
        slotFreed.expires_at(asio::steady_timer::time_point::max());
        co_await slotFreed.async_wait(token);
      }
      if (closed) co_return;
      auto [ec, socket] = co_await acceptor.async_accept(token);
      if (closed) co_return;
      if (ec) {
        // Out of descriptors: once a client waits, a connection that sends nothing gives its
        // descriptor up; otherwise pause briefly instead of spinning.
        if (HttpConnectionSet::outOfDescriptors(ec)) {
          auto [waited] = co_await acceptor.async_wait(tcp::acceptor::wait_read, token);
          if (closed) co_return;
          if (!waited) connectionSet.shedOne();
        }
        asio::steady_timer pause(io, std::chrono::milliseconds(HttpConnectionSet::outOfDescriptors(ec) ? 1 : 50));
        co_await pause.async_wait(token);
        continue;
      }
      if (open >= limit) connectionSet.shedOne();
      asio::co_spawn(io, connection(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> connection(tcp::socket socket) {
    auto self = shared_from_this();
    ++open;
    Connection c(std::move(socket));
    co_await serve(c);
    connectionSet.close(c);
    --open;
    slotFreed.cancel();
  }

  static std::string peerOf(tcp::socket& socket) {
    boost::system::error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    if (ec) return "unknown";
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address.to_string();
  }

  // Writes the answer and ends the connection.
  asio::awaitable<void> reply(Connection& c, const std::string& bytes) {
    enter(c, Phase::busy);
    auto [ec, n] = co_await asio::async_write(c.socket, asio::buffer(bytes), token);
    if (!ec) co_await connectionSet.finish(c);
  }

  asio::awaitable<void> serve(Connection& c) {
    const std::size_t maxBytes = options.limits.maxRequestBytes;
    const std::string peer = peerOf(c.socket);
    std::string buffer;
    enter(c, Phase::idle);
    auto read = co_await connectionSet.read(c, buffer, maxBytes, HttpConnections::Bodies::taken);
    if (!read) co_return;
    HttpConnections::Framing& f = *read;
    if (f.kind != HttpConnections::Framing::Kind::request) {
      co_await reply(c, RemoteAPI::response(400, textType, f.why + "\n"));
      co_return;
    }
    // A peer that sent many wrong tokens waits; its connection counts as busy meanwhile.
    enter(c, Phase::busy);
    if (const auto wait = handlers.delay(peer); wait > Clock::duration::zero()) {
      asio::steady_timer pause(io, wait);
      co_await pause.async_wait(token);
      if (closed || !c.socket.is_open()) co_return;
    }
    const auto authorizations = f.head->values("Authorization");
    const std::optional<std::string_view> authorization =
        authorizations.size() == 1 ? std::optional(authorizations.front()) : std::nullopt;
    co_await reply(c, handlers.answer(*f.request, authorization, peer));
  }
};

RemoteListener::RemoteListener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

RemoteListener::~RemoteListener() {
  Impl& impl = *impl_;
  impl.closed = true;
  boost::system::error_code ignored;
  impl.acceptor.close(ignored);
  impl.slotFreed.cancel();
  impl.connectionSet.closeAll();  // each connection's coroutine then ends
}

std::expected<std::unique_ptr<RemoteListener>, std::string> RemoteListener::open(asio::io_context& io, Options options,
                                                                               Handlers handlers) {
  const std::string where = options.address + " port " + std::to_string(options.port);
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(options.address, ec);
  if (ec) return std::unexpected("cannot listen on " + where + ": not an IP address");
  if (options.limits.maxConnections == 0) {
    // The mixer's own descriptors: the sound server, the control socket's connections, files.
    options.limits.maxConnections = HttpConnections::processLimit(HttpConnections::reservedDescriptors + 64);
  }
  auto impl = std::make_shared<Impl>(io, std::move(options), std::move(handlers));
  const tcp::endpoint endpoint(address, impl->options.port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected("cannot listen on " + where + ": " + ec.message());
  asio::co_spawn(io, impl->acceptLoop(), asio::detached);
  asio::co_spawn(io, impl->sweep(), asio::detached);
  return std::unique_ptr<RemoteListener>(new RemoteListener(std::move(impl)));
}

std::uint16_t RemoteListener::port() const {
  boost::system::error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

std::string RemoteListener::url() const {
  boost::system::error_code ec;
  const auto address = impl_->acceptor.local_endpoint(ec).address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return "http://" + host + ":" + std::to_string(port()) + "/";
}

std::size_t RemoteListener::maxConnections() const { return impl_->options.limits.maxConnections; }

}  // namespace quorel
