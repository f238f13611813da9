#include "widget/host.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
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
#include "net/acceptor.h"
#include "net/address.h"
#include "net/connection_set.h"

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
  return HttpConnections::limit(descriptorLimit, reservedDescriptors);
}

// One I/O thread with its own event loop, connections, pages and event streams; they share
// nothing but what `Host::Impl` holds. The first worker also accepts every connection (and hands
// each to the worker with the fewest), watches the state file and passes each new reading on.
struct Host::Worker {
  using Phase = net::HttpConnectionSet::Phase;
  using Connection = net::HttpConnectionSet::Connection;

  // First: connections live in coroutine frames, which are destroyed with the io_context.
  net::HttpConnectionSet connectionSet;

  Impl& host;
  const Options& options;
  asio::io_context io{1};
  std::optional<HostPages> pages;  // made once the port is bound: the Host check names it
  // Never expires: cancelled when the state changes, which wakes every event stream.
  asio::steady_timer stateChanged{io, asio::steady_timer::time_point::max()};
  // Read by the accepting worker from its thread: which worker takes a new connection.
  std::atomic<std::size_t> connections{0};

  Worker(Impl& h, const Options& o) : connectionSet(o.limits.requestTimeout), host(h), options(o) {}

  // ---- Connections (`HttpConnectionSet`) ----

  void enter(Connection& c, Phase phase) { connectionSet.enter(c, phase); }
  void close(Connection& c) { connectionSet.close(c); }
  bool shedOne() { return connectionSet.shedOne(); }
  // Idle or with part of a head: connections that may give way (read from the accepting thread).
  std::size_t waiting() const { return connectionSet.waiting(); }
  asio::awaitable<void> finish(Connection& c) { return connectionSet.finish(c); }

  // Takes a new reading of the state file; live pages hear of a change.
  void apply(HostPages::Reading reading) {
    if (pages->update(std::move(reading))) stateChanged.cancel();
  }

  // Writes all of `buffers`; false when the connection failed or was closed.
  template <class Buffers>
  asio::awaitable<bool> send(Connection& c, const Buffers& buffers) {
    auto [ec, n] = co_await asio::async_write(c.socket, buffers, token);
    co_return !ec;
  }

  asio::awaitable<void> connection(tcp::socket socket);

  asio::awaitable<void> serve(Connection& c) {
    const std::size_t maxBytes = options.limits.maxRequestBytes;
    std::string buffer;
    enter(c, Phase::idle);
    for (;;) {
      auto read = co_await connectionSet.read(c, buffer, maxBytes, HttpConnections::Bodies::refused);
      if (!read) co_return;
      Framing& f = *read;
      if (f.kind != Framing::Kind::request) {
        const HostResponse answer = HostPages::badRequest(f.why);
        enter(c, Phase::busy);
        if (co_await send(c, std::array{asio::buffer(answer.head), asio::buffer(HostResponse::connectionLine(false)),
                                        asio::buffer(answer.body)})) {
          co_await finish(c);
        }
        co_return;
      }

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

  asio::awaitable<void> stream(Connection& c, const Request& request, std::shared_ptr<const HostResponse> response);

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
    }
  }
};

struct Host::Impl {
  Options options;
  std::size_t limit;
  std::size_t maxWatchers;
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<std::thread> threads;
  std::atomic<std::size_t> open{0};
  std::atomic<std::size_t> peak{0};
  std::atomic<std::size_t> watchers{0};
  std::atomic<std::size_t> shedding{0};

  // The accepting worker's own things (used on its thread only).
  Worker& first() { return *workers.front(); }
  std::optional<net::Acceptor<tcp>> acceptor;
  std::optional<asio::steady_timer> settle, retry;
  bool settling = false;
  bool retrying = false;

  explicit Impl(Options o)
      : options(std::move(o)),
        limit(options.limits.maxConnections),
        maxWatchers(options.limits.watchers()) {
    std::size_t count = options.threads;
    if (count == 0) count = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, maxAutoThreads);
    for (std::size_t i = 0; i < count; ++i) workers.push_back(std::make_unique<Worker>(*this, options));
    Worker& w = first();
    acceptor.emplace(w.io.get_executor());
    settle.emplace(w.io);
    retry.emplace(w.io);
  }

  ~Impl() {
    // The timers and the acceptor belong to the first worker's event loop: they go before it.
    acceptor.reset();
    settle.reset();
    retry.reset();
  }

  // ---- The state file (on the first worker) ----

  void reread() {
    HostPages::Reading reading = std::unexpected(StateFileError{StateFileError::Kind::missing, "no state file"});
    if (options.stateFile) reading = readPublicState(*options.stateFile);
    const bool unreadable = !reading && reading.error().kind == StateFileError::Kind::unreadable;
    if (first().pages->reading() != reading) {
      if (!reading && reading.error().kind != StateFileError::Kind::missing && options.warn) {
        options.warn(options.stateFile->string() + ": " + reading.error().reason);
      }
      // Every worker takes the readings in the same order, so their versions agree.
      for (std::size_t i = 1; i < workers.size(); ++i) {
        Worker& w = *workers[i];
        asio::post(w.io, [&w, reading] { w.apply(reading); });
      }
      first().apply(std::move(reading));
    }
    // A file that cannot be read now (out of descriptors, say) is tried again soon.
    if (unreadable && !retrying) {
      retrying = true;
      retry->expires_after(retryInterval);
      retry->async_wait([this](const boost::system::error_code& ec) {
        retrying = false;
        if (!ec) reread();
      });
    }
  }

  // Reads the file once a burst of changes has settled.
  void changed() {
    if (settling) return;
    settling = true;
    settle->expires_after(settleTime);
    settle->async_wait([this](const boost::system::error_code& ec) {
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
    asio::steady_timer pause(first().io);
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
      for (;;) {  // no inotify: read the file every second
        pause.expires_after(retryInterval);
        if (auto [ec] = co_await pause.async_wait(token); ec) co_return;
        reread();
      }
    }
    asio::posix::stream_descriptor events(first().io, fd);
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

  // ---- Accepting (on the first worker) ----

  // The worker whose waiting connection gives way to make room, or none.
  Worker* givesWay() {
    Worker* best = nullptr;
    for (auto& w : workers) {
      if (w->waiting() > 0 && (best == nullptr || w->waiting() > best->waiting())) best = w.get();
    }
    return best;
  }

  // Closes a waiting connection on `w`: at once on the accepting worker's own thread, else on
  // the worker's thread soon (`shedding` counts those on their way).
  void shedOn(Worker& w) {
    if (&w == &first()) {
      w.shedOne();
      return;
    }
    ++shedding;
    asio::post(w.io, [this, &w] {
      w.shedOne();
      --shedding;
    });
  }

  // Open connections that keep their place (not about to be closed to make room).
  std::size_t staying() const { return open - std::min<std::size_t>(open, shedding); }

  asio::awaitable<void> acceptLoop() {
    using Acceptor = net::Acceptor<tcp>;
    // With every connection busy, new clients wait in the listen queue for one to end.
    Acceptor::Policy policy{.limit = limit,
                            .overflow = Acceptor::Overflow::wait,
                            .room = {.staying = [this] { return staying(); },
                                     .mayShed = [this] { return givesWay() != nullptr; },
                                     .shed =
                                         [this] {
                                           if (Worker* w = givesWay()) shedOn(*w);
                                         }},
                            .refuse = {}};
    co_await acceptor->run(std::move(policy), [this](tcp::socket socket) { take(std::move(socket)); });
  }

  // Hands a new connection to the worker with the fewest.
  void take(tcp::socket socket) {
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    const std::size_t now = ++open;
    peak = std::max(peak.load(), now);
    Worker* target = workers.front().get();
    for (auto& w : workers) {
      if (w->connections < target->connections) target = w.get();
    }
    ++target->connections;
    if (target == &first()) {
      asio::co_spawn(target->io, target->connection(std::move(socket)), asio::detached);
      return;
    }
    // Handed over as a descriptor: a socket belongs to one event loop.
    const auto protocol = acceptor->socket().local_endpoint(ignored).protocol();
    const int fd = socket.release(ignored);
    asio::post(target->io, [target, protocol, fd] {
      tcp::socket s(target->io);
      boost::system::error_code failed;
      s.assign(protocol, fd, failed);
      if (failed) ::close(fd);
      asio::co_spawn(target->io, target->connection(std::move(s)), asio::detached);
    });
  }

  // A connection ended: the accepting worker may take the next one.
  void ended() {
    --open;
    asio::post(first().io, [this] { acceptor->freed(); });
  }
};

asio::awaitable<void> Host::Worker::connection(tcp::socket socket) {
  Connection c(std::move(socket));
  co_await serve(c);
  close(c);
  --connections;
  host.ended();
}

// An event stream: a message whenever the state changes, and at once when the page that opened
// it (?v=) is already out of date.
asio::awaitable<void> Host::Worker::stream(Connection& c, const Request& request,
                                           std::shared_ptr<const HostResponse> response) {
  if (++host.watchers > host.maxWatchers) {
    --host.watchers;
    const HostResponse answer = HostPages::tooManyWatchers();
    enter(c, Phase::busy);
    if (co_await send(c, std::array{asio::buffer(answer.head), asio::buffer(HostResponse::connectionLine(false)),
                                    asio::buffer(answer.body)})) {
      co_await finish(c);
    }
    co_return;
  }
  struct Count {
    std::atomic<std::size_t>& n;
    ~Count() { --n; }
  } count{host.watchers};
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

Host::Host(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Host::~Host() = default;

std::expected<std::unique_ptr<Host>, std::string> Host::open(Options options) {
  const std::string where = options.address + " port " + std::to_string(options.port);
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(options.address, ec);
  if (ec) return std::unexpected("not an IP address: " + options.address);
  if (options.limits.maxRequestBytes == 0) return std::unexpected("the request size limit must be above 0");
  if (options.limits.maxConnections == 0) {
    options.limits.maxConnections = HttpConnections::processLimit(reservedDescriptors);
  }
  auto impl = std::make_unique<Impl>(std::move(options));
  const tcp::endpoint endpoint(address, impl->options.port);
  tcp::acceptor& acceptor = impl->acceptor->socket();
  if (acceptor.open(endpoint.protocol(), ec); ec) return std::unexpected("cannot listen on " + where + ": " + ec.message());
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (acceptor.bind(endpoint, ec); ec) return std::unexpected("cannot listen on " + where + ": " + ec.message());
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
    return std::unexpected("cannot listen on " + where + ": " + ec.message());
  }
  // The Host check compares with the port actually bound.
  const Options& o = impl->options;
  for (auto& w : impl->workers) {
    w->pages.emplace(HostPages::Options{
        .family = o.family,
        .address = o.address,
        .port = acceptor.local_endpoint(ec).port(),
        .clock = o.clock,
        .stateName = o.stateFile ? o.stateFile->filename().string() : std::string(PublicState::fileName)});
  }
  impl->reread();
  return std::unique_ptr<Host>(new Host(std::move(impl)));
}

std::uint16_t Host::port() const {
  boost::system::error_code ec;
  const auto endpoint = impl_->acceptor->socket().local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

std::string Host::url() const {
  boost::system::error_code ec;
  const auto endpoint = impl_->acceptor->socket().local_endpoint(ec);
  const auto address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return "http://" + host + ":" + std::to_string(endpoint.port()) + "/";
}

bool Host::isLoopback() const {
  boost::system::error_code ec;
  const auto address = impl_->acceptor->socket().local_endpoint(ec).address();
  return !ec && net::isLoopback(address);
}

std::size_t Host::maxConnections() const { return impl_->limit; }

std::size_t Host::threads() const { return impl_->workers.size(); }

void Host::run(bool handleSignals, const std::function<void()>& ready) {
  Impl& impl = *impl_;
  Worker& first = impl.first();
  asio::co_spawn(first.io, impl.acceptLoop(), asio::detached);
  asio::co_spawn(first.io, impl.watch(), asio::detached);
  for (auto& w : impl.workers) asio::co_spawn(w->io, w->connectionSet.sweep(), asio::detached);
  std::optional<asio::signal_set> signals;
  if (handleSignals) {
    signals.emplace(first.io, SIGINT, SIGTERM);
    signals->async_wait([this](const boost::system::error_code& ec, int) {
      if (!ec) stop();
    });
  }
  if (ready) ready();
  for (std::size_t i = 1; i < impl.workers.size(); ++i) {
    Worker& w = *impl.workers[i];
    impl.threads.emplace_back([&w] { w.io.run(); });
  }
  first.io.run();
  stop();
  for (auto& t : impl.threads) t.join();
  impl.threads.clear();
}

void Host::stop() {
  for (auto& w : impl_->workers) w->io.stop();
}

std::size_t Host::peakConnections() const { return impl_->peak.load(); }

}  // namespace quorel
