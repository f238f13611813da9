#include "mixer/remote/listener.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace quorel {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
constexpr auto token = asio::as_tuple(asio::use_awaitable);
}  // namespace

bool RemoteListener::isLoopback(std::string_view address) {
  boost::system::error_code ec;
  const auto parsed = asio::ip::make_address(std::string(address), ec);
  return !ec && parsed.is_loopback();
}

struct RemoteListener::Impl : std::enable_shared_from_this<Impl> {
  struct Connection {
    tcp::socket socket;
    explicit Connection(tcp::socket s) : socket(std::move(s)) {}
  };

  asio::io_context& io;
  Options options;
  Handlers handlers;
  tcp::acceptor acceptor;
  std::size_t limit = 0;
  std::map<Connection*, Connection*> open;
  bool closed = false;

  Impl(asio::io_context& context, Options o, Handlers h)
      : io(context), options(std::move(o)), handlers(std::move(h)), acceptor(context) {}

  asio::awaitable<void> acceptLoop() {
    auto self = shared_from_this();
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(token);
      if (closed) co_return;
      if (ec) {
        asio::steady_timer pause(io, std::chrono::milliseconds(50));
        co_await pause.async_wait(token);
        continue;
      }
      asio::co_spawn(io, connection(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> connection(tcp::socket socket) {
    auto self = shared_from_this();
    Connection c(std::move(socket));
    open.emplace(&c, &c);
    co_await serve(c);
    boost::system::error_code ignored;
    c.socket.close(ignored);
    open.erase(&c);
  }

  static std::string peerOf(tcp::socket& socket) {
    boost::system::error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    return ec ? std::string("unknown") : endpoint.address().to_string();
  }

  asio::awaitable<void> serve(Connection& c) {
    using namespace asio::experimental::awaitable_operators;
    const std::string peer = peerOf(c.socket);
    std::string buffer;
    asio::steady_timer deadline(io, options.limits.requestTimeout);
    std::optional<Request> request;
    for (;;) {
      if (!buffer.empty()) request = RemoteAPI::parse(buffer);
      if (request) break;
      if (buffer.size() >= options.limits.maxRequestBytes) break;
      const std::size_t used = buffer.size();
      buffer.resize(std::min(options.limits.maxRequestBytes, used + 4096));
      auto result = co_await (c.socket.async_read_some(asio::buffer(buffer.data() + used, buffer.size() - used), token) ||
                              deadline.async_wait(token));
      if (result.index() == 1) co_return;
      auto [ec, n] = std::get<0>(result);
      buffer.resize(used + n);
      if (ec) co_return;
    }
    std::string answer;
    if (!request) {
      answer = RemoteAPI::response(400, "text/plain; charset=utf-8", "Request too large.\n");
    } else {
      if (auto wait = handlers.delay(peer); wait > std::chrono::steady_clock::duration::zero()) {
        asio::steady_timer pause(io, wait);
        co_await pause.async_wait(token);
        if (closed) co_return;
      }
      answer = handlers.answer(*request, std::nullopt, peer);
    }
    deadline.expires_after(options.limits.requestTimeout);
    co_await (asio::async_write(c.socket, asio::buffer(answer), token) || deadline.async_wait(token));
  }
};

RemoteListener::RemoteListener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

RemoteListener::~RemoteListener() {
  impl_->closed = true;
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
  for (auto& [key, c] : impl_->open) c->socket.close(ignored);
}

std::expected<std::unique_ptr<RemoteListener>, std::string> RemoteListener::open(asio::io_context& io, Options options,
                                                                               Handlers handlers) {
  const std::string where = options.address + " port " + std::to_string(options.port);
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(options.address, ec);
  if (ec) return std::unexpected("cannot listen on " + where + ": not an IP address");
  auto impl = std::make_shared<Impl>(io, std::move(options), std::move(handlers));
  const tcp::endpoint endpoint(address, impl->options.port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected("cannot listen on " + where + ": " + ec.message());
  asio::co_spawn(io, impl->acceptLoop(), asio::detached);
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

std::size_t RemoteListener::maxConnections() const { return impl_->limit; }

}  // namespace quorel
