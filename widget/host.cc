#include "widget/host.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/text/lexical.h"
#include "widget/html.h"
#include "widget/view.h"

namespace quorel {

namespace asio = boost::asio;
using asio::ip::tcp;

// ---- Routes ----

namespace {

constexpr std::string_view htmlType = "text/html; charset=utf-8";
constexpr std::string_view textType = "text/plain; charset=utf-8";

std::string answer(const Request& request, int status, std::string_view type, std::string_view body) {
  std::string bytes = RemoteAPI::response(status, type, body);
  if (request.method == "HEAD") bytes.resize(bytes.size() - body.size());
  return bytes;
}

std::string badRequest(const Request& request, std::string_view why) {
  return answer(request, 400, textType, std::string(why) + "\n");
}

}  // namespace

std::string hostResponse(const Provider& provider, WidgetFamily defaultFamily, const Request& request,
                         const Provider::Clock& clock) {
  if (request.method != "GET" && request.method != "HEAD") {
    return badRequest(request, "Only GET and HEAD are served here.");
  }
  WidgetFamily family = defaultFamily;
  if (auto it = request.query.find("family"); it != request.query.end() && !it->second.empty()) {
    auto parsed = parseFamily(it->second);
    if (!parsed) return badRequest(request, "Unknown family \"" + it->second + "\": use small, medium or large.");
    family = *parsed;
  }

  if (request.path == "/") {
    const Provider::Timeline timeline = provider.timeline({});
    // Reload when the timeline expires: the remaining whole seconds, rounded up, at least 1.
    const auto left = std::chrono::ceil<std::chrono::seconds>(timeline.reloadAfter - clock()).count();
    const MixerWidgetView view{family, timeline.entries.front()};
    return answer(request, 200, htmlType, renderHTML(view, {.refreshSeconds = std::max<std::int64_t>(1, left)}));
  }
  if (request.path == "/snapshot") {
    bool preview = false;
    if (auto it = request.query.find("preview"); it != request.query.end()) {
      auto word = text::readBooleanWord(it->second);
      if (!word) return badRequest(request, "preview must be 1 or 0.");
      preview = *word;
    }
    return answer(request, 200, htmlType,
                  renderHTML(MixerWidgetView{family, provider.snapshot({.isPreview = preview})}));
  }
  if (request.path == "/placeholder") {
    return answer(request, 200, htmlType, renderHTML(MixerWidgetView{family, provider.placeholder({})}));
  }
  if (request.path == "/gallery") {
    const Entry entry = provider.snapshot({.isPreview = true});
    std::vector<MixerWidgetView> views;
    for (WidgetFamily f : MixerWidget::supportedFamilies) views.push_back({f, entry});
    HTMLOptions options;
    options.title = "Quorel widget gallery";
    options.captions = true;
    return answer(request, 200, htmlType, renderHTML(views, options));
  }
  return answer(request, 404, textType, "Not found. Pages: /, /snapshot, /placeholder, /gallery.\n");
}

// ---- Server ----

struct Host::Impl {
  asio::io_context io{1};
  Options options;
  Provider provider;
  tcp::acceptor acceptor{io};
  asio::steady_timer slotFreed{io};
  std::size_t active = 0;
  std::atomic<std::size_t> peak{0};

  Impl(const Options& o, Provider p) : options(o), provider(std::move(p)) {}

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      // At the limit, stop accepting: further clients wait in the listen queue.
      while (active >= options.limits.maxConnections) {
        slotFreed.expires_at(asio::steady_timer::time_point::max());
        co_await slotFreed.async_wait(asio::as_tuple(asio::use_awaitable));
        if (!acceptor.is_open()) co_return;
      }
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        // A passing failure (no file descriptors left, a connection reset before accepting):
        // pause briefly instead of spinning.
        asio::steady_timer pause(io, std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      ++active;
      peak = std::max(peak.load(), active);
      asio::co_spawn(io, connection(std::move(socket)), [this](const std::exception_ptr&) {
        --active;
        slotFreed.cancel();
      });
    }
  }

  // One connection: the exchange, bounded by the request timeout; then the socket is closed.
  asio::awaitable<void> connection(tcp::socket socket) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer deadline(io, options.limits.requestTimeout);
    co_await (exchange(socket) || deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
    boost::system::error_code ignored;
    socket.close(ignored);
  }

  asio::awaitable<void> exchange(tcp::socket& socket) {
    const std::size_t limit = options.limits.maxRequestBytes;
    std::string buffer;
    std::array<char, 4096> chunk{};
    std::string reply;
    bool peerClosed = false;
    for (;;) {
      if (buffer.size() >= limit) {
        reply = RemoteAPI::response(400, textType,
                                    "Request too large: at most " + std::to_string(limit) + " bytes are read.\n");
        break;
      }
      const std::size_t room = std::min(chunk.size(), limit - buffer.size());
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk.data(), room),
                                                     asio::as_tuple(asio::use_awaitable));
      buffer.append(chunk.data(), n);
      if (n > 0) {
        if (auto request = RemoteAPI::parse(buffer)) {
          reply = hostResponse(provider, options.family, *request, [] { return std::chrono::system_clock::now(); });
          break;
        }
      }
      if (ec) {
        if (ec != asio::error::eof || buffer.empty()) co_return;
        // The client finished sending without a complete request.
        reply = RemoteAPI::response(400, textType, "Incomplete or malformed request.\n");
        peerClosed = true;
        break;
      }
    }
    auto [written, size] = co_await asio::async_write(socket, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
    if (written) co_return;
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    // Read what the client still sends until it closes, so that closing does not reset the
    // connection before the client has read the answer (bounded by the deadline).
    while (!peerClosed) {
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
      if (ec) break;
    }
  }
};

Host::Host(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Host::~Host() = default;

std::expected<std::unique_ptr<Host>, std::string> Host::open(const Options& options, Provider provider) {
  auto impl = std::make_unique<Impl>(options, std::move(provider));
  const std::string where = options.address + " port " + std::to_string(options.port);
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(options.address, ec);
  if (ec) return std::unexpected("not an IP address: " + options.address);
  if (options.limits.maxConnections == 0 || options.limits.maxRequestBytes == 0) {
    return std::unexpected("the connection and request limits must be above 0");
  }
  const tcp::endpoint endpoint(address, options.port);
  tcp::acceptor& acceptor = impl->acceptor;
  if (acceptor.open(endpoint.protocol(), ec); ec) return std::unexpected("cannot listen on " + where + ": " + ec.message());
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (acceptor.bind(endpoint, ec); ec) return std::unexpected("cannot listen on " + where + ": " + ec.message());
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
    return std::unexpected("cannot listen on " + where + ": " + ec.message());
  }
  return std::unique_ptr<Host>(new Host(std::move(impl)));
}

std::uint16_t Host::port() const {
  boost::system::error_code ec;
  const auto endpoint = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

std::string Host::url() const {
  boost::system::error_code ec;
  const auto endpoint = impl_->acceptor.local_endpoint(ec);
  const auto address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return "http://" + host + ":" + std::to_string(endpoint.port()) + "/";
}

bool Host::isLoopback() const {
  boost::system::error_code ec;
  const auto address = impl_->acceptor.local_endpoint(ec).address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
  }
  return !ec && address.is_loopback();
}

void Host::run(bool handleSignals) {
  Impl& impl = *impl_;
  asio::co_spawn(impl.io, impl.acceptLoop(), asio::detached);
  std::optional<asio::signal_set> signals;
  if (handleSignals) {
    signals.emplace(impl.io, SIGINT, SIGTERM);
    signals->async_wait([this](const boost::system::error_code& ec, int) {
      if (!ec) stop();
    });
  }
  impl.io.run();
}

void Host::stop() { impl_->io.stop(); }

std::size_t Host::peakConnections() const { return impl_->peak.load(); }

}  // namespace quorel
