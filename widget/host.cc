#include "widget/host.h"

#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/text/lexical.h"
#include "widget/detail/waiters.h"

namespace quorel {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto token = asio::as_tuple(asio::use_awaitable);
using SteadyClock = std::chrono::steady_clock;

// How long a change of the state file may settle (a writer's burst of events) before it is read.
constexpr std::chrono::milliseconds settleTime{50};
// How often the state file is tried again while it cannot be watched or read.
constexpr std::chrono::seconds retryInterval{1};
// A comment on each event stream this often, so that a vanished client is noticed.
constexpr std::chrono::seconds heartbeatInterval{30};

bool outOfDescriptors(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec.value() == ENFILE || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory;
}

// Whether a read of inotify events on a folder tells of a change to the file `name` in it (or may
// have: an overflow, the folder itself moved or removed). Sets `wd` to -1 when the watch ended.
bool touches(std::string_view events, std::string_view name, int& wd) {
  bool relevant = false;
  for (std::size_t at = 0; at + sizeof(inotify_event) <= events.size();) {
    inotify_event event;
    std::memcpy(&event, events.data() + at, sizeof event);
    const std::string_view eventName(events.data() + at + sizeof event,
                                     std::min<std::size_t>(event.len, events.size() - at - sizeof event));
    if (event.mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) relevant = true;
    if ((event.mask & IN_IGNORED) && event.wd == wd) wd = -1;
    if (eventName.substr(0, eventName.find('\0')) == name) relevant = true;
    at += sizeof event + event.len;
  }
  return relevant;
}

}  // namespace

std::size_t Host::connectionLimit(std::uint64_t descriptorLimit) {
  const std::uint64_t left = descriptorLimit > reservedDescriptors ? descriptorLimit - reservedDescriptors : 0;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(left, 4, maxAutoConnections));
}

struct Host::Impl {
  using Phase = detail::Waiter::Phase;
  struct Connection : detail::Waiter {
    explicit Connection(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
  };

  // First: connections live in coroutine frames, which are destroyed with the io_context.
  detail::Waiters waiters;
  std::size_t streamCount = 0;

  asio::io_context io{1};
  Options options;
  std::optional<HostPages> pages;  // made once the port is bound: the Host check names it
  std::size_t limit;
  tcp::acceptor acceptor{io};
  asio::steady_timer slotFreed{io};
  asio::steady_timer sweepTimer{io};
  asio::steady_timer settle{io};
  bool settling = false;
  asio::steady_timer retry{io};
  bool retrying = false;
  // Never expires: cancelled when the state changes, which wakes every event stream.
  asio::steady_timer stateChanged{io, asio::steady_timer::time_point::max()};
  std::size_t open = 0;
  std::atomic<std::size_t> peak{0};

  explicit Impl(Options o) : options(std::move(o)), limit(options.limits.maxConnections) {}

  // ---- The state file ----

  void reread() {
    HostPages::Reading reading = std::unexpected(StateFileError{StateFileError::Kind::missing, "no state file"});
    if (options.stateFile) reading = readPublicState(*options.stateFile);
    const bool unreadable = !reading && reading.error().kind == StateFileError::Kind::unreadable;
    const std::optional<StateFileError> problem =
        !reading && reading.error().kind != StateFileError::Kind::missing ? std::optional(reading.error()) : std::nullopt;
    if (pages->update(std::move(reading))) {
      if (problem && options.warn) options.warn(options.stateFile->string() + ": " + problem->reason);
      stateChanged.cancel();
    }
    // A file that cannot be read now (out of descriptors, say) is tried again soon.
    if (unreadable && !retrying) {
      retrying = true;
      retry.expires_after(retryInterval);
      retry.async_wait([this](const boost::system::error_code& ec) {
        retrying = false;
        if (!ec) reread();
      });
    }
  }

  // Reads the file once a burst of changes has settled.
  void changed() {
    if (settling) return;
    settling = true;
    settle.expires_after(settleTime);
    settle.async_wait([this](const boost::system::error_code& ec) {
      settling = false;
      if (!ec) reread();
    });
  }

  // Watches the state file's folder, so that a file renamed into place is seen too. While the
  // folder is missing (or cannot be watched) it is tried again every second, and the file read.
  asio::awaitable<void> watch() {
    if (!options.stateFile) co_return;
    const std::filesystem::path folder = options.stateFile->parent_path().empty() ? "." : options.stateFile->parent_path();
    const std::string name = options.stateFile->filename().string();
    asio::steady_timer pause(io);
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
      for (;;) {  // no inotify: read the file every second
        pause.expires_after(retryInterval);
        if (auto [ec] = co_await pause.async_wait(token); ec) co_return;
        reread();
      }
    }
    asio::posix::stream_descriptor events(io, fd);
    std::array<char, 16 * 1024> buffer{};
    int wd = -1;
    for (;;) {
      if (wd < 0) {
        wd = ::inotify_add_watch(fd, folder.c_str(),
                                 IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB |
                                     IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
        if (wd < 0) {
          pause.expires_after(retryInterval);
          if (auto [ec] = co_await pause.async_wait(token); ec) co_return;
          reread();
          continue;
        }
        reread();  // whatever happened before the watch began
      }
      auto [ec, n] = co_await events.async_read_some(asio::buffer(buffer), token);
      if (ec) co_return;
      if (touches(std::string_view(buffer.data(), n), name, wd)) changed();
    }
  }

  // ---- Connections ----

  // Moves a connection into a phase, its deadline counting from now.
  void enter(Connection& c, Phase phase) {
    const bool wasTimed = waiters.anyTimed();
    waiters.enter(c, phase, SteadyClock::now());
    // The sweeper sleeps without end while nothing is timed: wake it. (Otherwise the new deadline
    // is the latest of all, so its wait stays right.)
    if (!wasTimed && phase != Phase::streaming) sweepTimer.cancel();
  }

  // Closes a connection's socket at once; its coroutine then ends.
  static void close(Connection& c) {
    detail::Waiters::leave(c);
    boost::system::error_code ignored;
    c.socket.close(ignored);
  }

  // Makes room (see `detail::Waiters::sheddable`); false when every connection is busy.
  bool shedOne() {
    detail::Waiter* w = waiters.sheddable();
    if (w == nullptr) return false;
    close(static_cast<Connection&>(*w));
    return true;
  }

  // Closes connections whose deadline has passed.
  asio::awaitable<void> sweep() {
    const auto timeout = options.limits.requestTimeout;
    for (;;) {
      sweepTimer.expires_at(waiters.nextDeadline(timeout).value_or(asio::steady_timer::time_point::max()));
      co_await sweepTimer.async_wait(token);
      if (!acceptor.is_open()) co_return;
      while (detail::Waiter* w = waiters.expired(SteadyClock::now(), timeout)) close(static_cast<Connection&>(*w));
    }
  }

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      // With every connection busy, wait for one to end: others wait in the listen queue.
      while (open >= limit && waiters.sheddable() == nullptr) {
        slotFreed.expires_at(asio::steady_timer::time_point::max());
        co_await slotFreed.async_wait(token);
        if (!acceptor.is_open()) co_return;
      }
      auto [ec, socket] = co_await acceptor.async_accept(token);
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        // Out of descriptors (which accept says also when no client is waiting): once a client
        // waits, a waiting connection gives its descriptor up; with none, pause briefly instead
        // of spinning.
        if (outOfDescriptors(ec)) {
          auto [waited] = co_await acceptor.async_wait(tcp::acceptor::wait_read, token);
          if (waited == asio::error::operation_aborted || !acceptor.is_open()) co_return;
          if (shedOne()) continue;
        }
        asio::steady_timer pause(io, std::chrono::milliseconds(50));
        co_await pause.async_wait(token);
        continue;
      }
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      ++open;
      peak = std::max(peak.load(), open);
      if (open > limit) shedOne();
      asio::co_spawn(io, connection(std::move(socket)), asio::detached);
    }
  }

  // Writes all of `buffers`; false when the connection failed or was closed.
  template <class Buffers>
  asio::awaitable<bool> send(Connection& c, const Buffers& buffers) {
    auto [ec, n] = co_await asio::async_write(c.socket, buffers, token);
    co_return !ec;
  }

  // Ends a connection after an answer that closes it: the send side is shut, and what the client
  // still sends is read until it closes (within the deadline), so that closing does not reset the
  // connection before the client has read the answer.
  asio::awaitable<void> finish(Connection& c) {
    enter(c, Phase::busy);
    boost::system::error_code ignored;
    c.socket.shutdown(tcp::socket::shutdown_send, ignored);
    std::array<char, 1024> sink;
    for (;;) {
      auto [ec, n] = co_await c.socket.async_read_some(asio::buffer(sink), token);
      if (ec) break;
    }
  }

  asio::awaitable<void> connection(tcp::socket socket) {
    Connection c(std::move(socket));
    co_await serve(c);
    close(c);
    --open;
    slotFreed.cancel();
  }

  asio::awaitable<void> serve(Connection& c) {
    const std::size_t maxBytes = options.limits.maxRequestBytes;
    std::string buffer;
    enter(c, Phase::idle);
    for (;;) {
      Framing f = buffer.empty() ? Framing{} : frame(buffer, maxBytes);
      if (f.kind == Framing::Kind::incomplete) {
        const std::size_t used = buffer.size();
        buffer.resize(std::min(maxBytes, used + 4096));
        auto [ec, n] = co_await c.socket.async_read_some(asio::buffer(buffer.data() + used, buffer.size() - used), token);
        buffer.resize(used + n);
        if (n > 0 && c.phase == Phase::idle) enter(c, Phase::partial);
        if (!ec) continue;
        if (ec != asio::error::eof || buffer.empty() || !c.socket.is_open()) co_return;
        // The client finished sending without a whole request.
        f.kind = Framing::Kind::malformed;
        f.why = "Incomplete or malformed request.";
      }
      if (f.kind != Framing::Kind::request) {
        const HostResponse answer = HostPages::badRequest(f.why);
        enter(c, Phase::busy);
        if (co_await send(c, std::array{asio::buffer(answer.head), asio::buffer(HostResponse::connectionLine(false)),
                                        asio::buffer(answer.body)})) {
          co_await finish(c);
        }
        co_return;
      }

      // A state file that could not be read is tried again before it is answered for.
      if (!pages->reading() && pages->reading().error().kind == StateFileError::Kind::unreadable) reread();
      std::shared_ptr<const HostResponse> response = pages->respond(*f.head, *f.request);
      if (response->eventStream) {
        co_await stream(c, *f.request, response);
        co_return;
      }
      const bool keepAlive = keepsAlive(*f.head) && !response->close;
      const bool headOnly = f.request->method == "HEAD";
      enter(c, Phase::busy);
      const std::array buffers{asio::buffer(response->head), asio::buffer(HostResponse::connectionLine(keepAlive)),
                               asio::buffer(response->body.data(), headOnly ? 0 : response->body.size())};
      if (!co_await send(c, buffers)) co_return;
      if (!keepAlive) {
        co_await finish(c);
        co_return;
      }
      buffer.erase(0, f.size);
      enter(c, buffer.empty() ? Phase::idle : Phase::partial);
    }
  }

  // An event stream: a message whenever the state changes, and at once when the page that opened
  // it (?v=) is already out of date.
  asio::awaitable<void> stream(Connection& c, const Request& request, std::shared_ptr<const HostResponse> response) {
    const std::size_t maxWatchers = std::min(options.limits.maxWatchers, limit / 2);
    if (streamCount >= maxWatchers) {
      const HostResponse answer = HostPages::tooManyWatchers();
      enter(c, Phase::busy);
      if (co_await send(c, std::array{asio::buffer(answer.head), asio::buffer(HostResponse::connectionLine(false)),
                                      asio::buffer(answer.body)})) {
        co_await finish(c);
      }
      co_return;
    }
    ++streamCount;
    struct Count {
      std::size_t& n;
      ~Count() { --n; }
    } count{streamCount};
    enter(c, Phase::streaming);
    if (!co_await send(c, std::array{asio::buffer(response->head), asio::buffer(HostResponse::connectionLine(true)),
                                     asio::buffer(response->body)})) {
      co_return;
    }
    std::optional<std::uint64_t> shown;
    if (auto it = request.query.find("v"); it != request.query.end()) {
      if (auto v = text::readInteger(it->second); v && *v >= 0) shown = static_cast<std::uint64_t>(*v);
    }
    using namespace asio::experimental::awaitable_operators;
    co_await (untilClosed(c) || push(c, shown));
  }

  asio::awaitable<void> untilClosed(Connection& c) {
    std::array<char, 512> sink;
    for (;;) {
      auto [ec, n] = co_await c.socket.async_read_some(asio::buffer(sink), token);
      if (ec) co_return;
    }
  }

  asio::awaitable<void> push(Connection& c, std::optional<std::uint64_t> shown) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer heartbeat(io);
    for (;;) {
      if (shown != pages->version()) {
        shown = pages->version();
        const std::string message = pages->eventMessage();
        if (!co_await send(c, asio::buffer(message))) co_return;
        continue;
      }
      heartbeat.expires_after(heartbeatInterval);
      auto woke = co_await (stateChanged.async_wait(token) || heartbeat.async_wait(token));
      if (woke.index() == 1) {
        if (!co_await send(c, asio::buffer(std::string_view(": \n\n")))) co_return;
      }
      if (!acceptor.is_open()) co_return;
    }
  }
};

Host::Host(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Host::~Host() = default;

std::expected<std::unique_ptr<Host>, std::string> Host::open(Options options) {
  const std::string where = options.address + " port " + std::to_string(options.port);
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(options.address, ec);
  if (ec) return std::unexpected("not an IP address: " + options.address);
  if (options.limits.maxRequestBytes == 0) return std::unexpected("the request size limit must be above 0");
  if (options.limits.maxConnections == 0) {
    rlimit files{};
    const std::uint64_t soft = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                                   ? files.rlim_cur
                                   : std::uint64_t{1024};
    options.limits.maxConnections = connectionLimit(soft);
  }
  auto impl = std::make_unique<Impl>(std::move(options));
  const tcp::endpoint endpoint(address, impl->options.port);
  tcp::acceptor& acceptor = impl->acceptor;
  if (acceptor.open(endpoint.protocol(), ec); ec) return std::unexpected("cannot listen on " + where + ": " + ec.message());
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (acceptor.bind(endpoint, ec); ec) return std::unexpected("cannot listen on " + where + ": " + ec.message());
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
    return std::unexpected("cannot listen on " + where + ": " + ec.message());
  }
  // The Host check compares with the port actually bound.
  const Options& o = impl->options;
  impl->pages.emplace(HostPages::Options{
      .family = o.family,
      .address = o.address,
      .port = acceptor.local_endpoint(ec).port(),
      .clock = o.clock,
      .stateName = o.stateFile ? o.stateFile->filename().string() : std::string(PublicState::fileName)});
  impl->reread();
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

std::size_t Host::maxConnections() const { return impl_->limit; }

void Host::run(bool handleSignals) {
  Impl& impl = *impl_;
  asio::co_spawn(impl.io, impl.acceptLoop(), asio::detached);
  asio::co_spawn(impl.io, impl.sweep(), asio::detached);
  asio::co_spawn(impl.io, impl.watch(), asio::detached);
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
