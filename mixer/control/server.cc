#include "mixer/control/server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/remote/connections.h"
#include "mixer/control/client.h"
#include "net/acceptor.h"
#include "net/lines.h"

namespace quorel {

namespace asio = boost::asio;
using Local = asio::local::stream_protocol;

namespace {
constexpr auto token = asio::as_tuple(asio::use_awaitable);
// Bytes read from a peer at a time.
constexpr std::size_t readChunkBytes = 4096;
}  // namespace

std::expected<void, std::string> privateFolder(const std::filesystem::path& folder) {
  const std::string where = folder.string();
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("cannot make the folder " + where + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected("cannot read " + where + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(where + " is not a folder (a symbolic link or a file is refused)");
  if (st.st_uid != ::geteuid()) {
    return std::unexpected(where + " belongs to another user (uid " + std::to_string(st.st_uid) + ")");
  }
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected("cannot make " + where + " private: " + std::strerror(errno));
  }
  return {};
}

struct ControlServer::Impl : std::enable_shared_from_this<Impl> {
  using Phase = HttpConnections::Waiter::Phase;
  using Clock = HttpConnections::Waiter::Clock;

  // One peer. Three coroutines share it: the reader (requests in, answers queued), the writer
  // (the queue out, in order) and the watchdog (closes it when the deadline of its phase passes).
  // Its place among the others (`Waiter`) decides which gives way when a new peer needs room.
  struct Connection : HttpConnections::Waiter {
    ConnectionId id = 0;
    Local::socket socket;
    std::deque<std::string> outbox;  // answers and pushed lines, each with its newline
    std::size_t outboxBytes = 0;
    asio::steady_timer wake;         // the writer waits on it: cancelled when a line is queued
    asio::steady_timer drained;      // the reader waits on it while answers pile up: cancelled per write
    asio::steady_timer deadline;     // the watchdog waits on it
    bool persistent = false;         // kept open on purpose: no idle limit, never gives way
    bool answered = false;           // a request was answered: the idle timeout applies
    bool partial = false;            // part of a line has arrived
    bool readDone = false;           // the peer sends no more: the writer ends it once the queue is out
    bool ended = false;
    Connection(ConnectionId i, Local::socket s, asio::io_context& io)
        : id(i), socket(std::move(s)), wake(io), drained(io), deadline(io) {}
  };
  using Shared = std::shared_ptr<Connection>;

  asio::io_context& io;
  net::Acceptor<Local> acceptor;
  Handlers handlers;
  Log log;
  Limits limits;
  std::filesystem::path path;
  HttpConnections::Waiters waiters;  // before the connections, which leave it as they go
  std::map<ConnectionId, Shared> open;
  ConnectionId nextId = 1;
  std::size_t peak = 0;
  std::size_t shed = 0;
  std::size_t persistentCount = 0;
  bool closed = false;

  Impl(asio::io_context& context, Handlers h, Log l, Limits lim, std::filesystem::path p)
      : io(context), acceptor(context.get_executor()), handlers(std::move(h)), log(std::move(l)), limits(lim),
        path(std::move(p)) {
    if (limits.maxConnections == 0) limits.maxConnections = defaultLimits.maxConnections;
  }

  void say(std::string_view line) const {
    if (log) log(line);
  }

  asio::awaitable<void> acceptLoop() {
    auto self = shared_from_this();
    using Acceptor = net::Acceptor<Local>;
    Acceptor::Policy policy{
        .limit = limits.maxConnections,
        .overflow = Acceptor::Overflow::wait,
        .room = {.staying = [this] { return open.size(); },
                 .mayShed = [this] { return waiters.sheddable() != nullptr; },
                 .shed =
                     [this] {
                       if (auto* w = waiters.sheddable()) {
                         ++shed;
                         end(static_cast<Connection&>(*w));
                       }
                     }},
        .refuse = {}};
    co_await acceptor.run(std::move(policy), [this](Local::socket socket) { start(std::move(socket)); });
  }

  // Whether the peer runs as this user.
  bool samePeer(Local::socket& socket) {
    struct ucred cred {};
    socklen_t length = sizeof cred;
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
    if (cred.uid == ::geteuid()) return true;
    say("refused a control connection from uid " + std::to_string(cred.uid) + " (pid " + std::to_string(cred.pid) +
        ")");
    return false;
  }

  void start(Local::socket socket) {
    if (!samePeer(socket)) return;  // closed as it goes
    auto c = std::make_shared<Connection>(nextId++, std::move(socket), io);
    open.emplace(c->id, c);
    peak = std::max(peak, open.size());
    settle(*c);
    asio::co_spawn(io, reader(c), asio::detached);
    asio::co_spawn(io, writer(c), asio::detached);
    asio::co_spawn(io, watchdog(c), asio::detached);
  }

  // Puts `c` in the phase its state calls for, with that phase's deadline. A phase that goes on
  // keeps its deadline (a line is timed from its first byte), except that each line written
  // (`progress`) gives the peer a new `requestTimeout` to take the next.
  void settle(Connection& c, bool progress = false) {
    if (c.ended) return;
    Phase phase = Phase::idle;
    if (!c.outbox.empty()) {
      phase = Phase::busy;
    } else if (c.partial) {
      phase = c.persistent ? Phase::busy : Phase::partial;  // a kept peer never gives way
    } else if (c.persistent) {
      phase = Phase::streaming;
    }
    if (c.hook.is_linked() && phase == c.phase && !(progress && phase == Phase::busy)) return;
    const auto now = Clock::now();
    waiters.enter(c, phase, now);
    switch (phase) {
      case Phase::streaming: c.deadline.expires_at(Clock::time_point::max()); break;
      case Phase::idle: c.deadline.expires_at(now + (c.answered ? limits.idle() : limits.requestTimeout)); break;
      default: c.deadline.expires_at(now + limits.requestTimeout); break;
    }
  }

  // Ends a connection at once: it leaves the server, its coroutines end as their waits fail.
  void end(Connection& c) {
    if (c.ended) return;
    c.ended = true;
    if (c.persistent) --persistentCount;
    HttpConnections::Waiters::leave(c);
    boost::system::error_code ignored;
    c.socket.close(ignored);
    c.wake.cancel();
    c.drained.cancel();
    c.deadline.cancel();
    const ConnectionId id = c.id;
    open.erase(id);  // may release `c`'s owner here: the coroutines still hold it
    acceptor.freed();
    if (!closed && handlers.closed) handlers.closed(id);
  }

  void enqueue(Connection& c, std::string line) {
    line += '\n';
    c.outboxBytes += line.size();
    c.outbox.push_back(std::move(line));
    c.wake.cancel();
    settle(c);
  }

  asio::awaitable<void> watchdog(Shared c) {
    auto self = shared_from_this();
    while (!c->ended) {
      co_await c->deadline.async_wait(token);
      if (!c->ended && c->deadline.expiry() <= Clock::now()) end(*c);
    }
  }

  asio::awaitable<void> writer(Shared c) {
    auto self = shared_from_this();
    while (!c->ended) {
      if (c->outbox.empty()) {
        if (c->readDone) {
          end(*c);
          co_return;
        }
        c->wake.expires_at(Clock::time_point::max());
        co_await c->wake.async_wait(token);
        continue;
      }
      // A deque keeps its elements in place while lines are added behind them.
      const std::string& line = c->outbox.front();
      auto [ec, n] = co_await asio::async_write(c->socket, asio::buffer(line), token);
      if (c->ended) co_return;
      if (ec) {
        end(*c);
        co_return;
      }
      c->outboxBytes -= line.size();
      c->outbox.pop_front();
      c->drained.cancel();
      settle(*c, true);
    }
  }

  std::string answer(Connection& c, std::string_view line) { return handlers.answer(c.id, line); }

  asio::awaitable<void> reader(Shared c) {
    auto self = shared_from_this();
    std::string buffer;
    std::array<char, readChunkBytes> chunk{};
    bool ended = false;
    while (!c->ended && !ended) {
      // A peer that does not take its answers is not read until it does.
      while (!c->ended && c->outboxBytes > limits.maxQueuedBytes) {
        c->drained.expires_at(Clock::time_point::max());
        co_await c->drained.async_wait(token);
      }
      if (c->ended) co_return;
      auto [ec, n] = co_await c->socket.async_read_some(asio::buffer(chunk), token);
      if (c->ended) co_return;
      buffer.append(chunk.data(), n);
      ended = ec.failed();
      if (ec && ec != asio::error::eof) {
        end(*c);
        co_return;
      }
      std::size_t used = 0;
      for (;;) {
        const net::LineFraming f = net::frameLine(std::string_view(buffer).substr(used), limits.maxRequestBytes, ended);
        if (f.kind == net::LineFraming::Kind::tooLarge) {
          enqueue(*c, ControlProtocol::failure("request too large: at most " + std::to_string(limits.maxRequestBytes) +
                                               " bytes"));
          buffer.clear();
          used = 0;
          ended = true;
          break;
        }
        if (f.kind == net::LineFraming::Kind::incomplete) break;
        used += f.size;
        if (f.line.empty()) continue;  // asks nothing
        std::string reply = answer(*c, f.line);
        if (c->ended) co_return;  // the handler closed it
        c->answered = true;
        if (!reply.empty()) enqueue(*c, std::move(reply));
      }
      buffer.erase(0, used);
      c->partial = !buffer.empty();
      settle(*c);
    }
    if (c->ended) co_return;
    c->readDone = true;
    c->wake.cancel();  // the writer ends the connection once its queue is out
  }

  bool push(ConnectionId id, std::string line) {
    auto it = open.find(id);
    if (it == open.end()) return false;
    Connection& c = *it->second;
    if (c.outboxBytes + line.size() + 1 > limits.maxQueuedBytes) {
      say("closed control connection " + std::to_string(id) + ": its peer does not take what is sent to it");
      end(c);
      return false;
    }
    enqueue(c, std::move(line));
    return true;
  }

  void keepOpen(ConnectionId id) {
    auto it = open.find(id);
    if (it == open.end() || it->second->persistent) return;
    if (persistentCount >= limits.watchers()) {
      say("control connection " + std::to_string(id) + " asked to stay open, but " + std::to_string(persistentCount) +
          " already do: it keeps the idle limit");
      return;
    }
    it->second->persistent = true;
    ++persistentCount;
    settle(*it->second);
  }

  void close() {
    if (closed) return;
    closed = true;
    acceptor.close();
    std::vector<Shared> all;
    for (auto& [id, c] : open) all.push_back(c);
    for (auto& c : all) end(*c);
    ::unlink(path.c_str());
  }
};

ControlServer::ControlServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
ControlServer::~ControlServer() { impl_->close(); }

std::size_t ControlServer::peakConnections() const { return impl_->peak; }
std::size_t ControlServer::shedConnections() const { return impl_->shed; }
bool ControlServer::push(ConnectionId connection, std::string line) { return impl_->push(connection, std::move(line)); }
void ControlServer::keepOpen(ConnectionId connection) { impl_->keepOpen(connection); }

std::expected<std::unique_ptr<ControlServer>, std::string> ControlServer::open(asio::io_context& io,
                                                                               const std::filesystem::path& socket,
                                                                               Handler handler, Log log,
                                                                               Limits limits) {
  Handlers handlers;
  handlers.answer = [handler = std::move(handler)](ConnectionId, std::string_view line) { return handler(line); };
  return open(io, socket, std::move(handlers), std::move(log), limits);
}

std::expected<std::unique_ptr<ControlServer>, std::string> ControlServer::open(asio::io_context& io,
                                                                               const std::filesystem::path& socket,
                                                                               Handlers handlers, Log log,
                                                                               Limits limits) {
  const std::string where = socket.string();
  if (where.size() >= sizeof(sockaddr_un::sun_path)) return std::unexpected(where + ": the path is too long for a socket");
  if (auto folder = privateFolder(socket.parent_path()); !folder) return std::unexpected(folder.error());

  struct stat st {};
  if (::lstat(socket.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return std::unexpected(where + " exists and is not a socket");
    auto answer = controlRequest(socket, ControlProtocol::statusRequest(), std::chrono::milliseconds(1000));
    if (answer || answer.error().kind != ControlError::Kind::notRunning) {
      return std::unexpected("another mixer is running: it answers on " + where);
    }
    ::unlink(socket.c_str());  // left behind by a mixer that died
  }

  auto impl = std::make_shared<Impl>(io, std::move(handlers), std::move(log), limits, socket);
  boost::system::error_code ec;
  const Local::endpoint endpoint(where);
  Local::acceptor& acceptor = impl->acceptor.socket();
  if (acceptor.open(endpoint.protocol(), ec); ec) return std::unexpected("cannot open " + where + ": " + ec.message());
  if (acceptor.bind(endpoint, ec); ec) return std::unexpected("cannot bind " + where + ": " + ec.message());
  if (::chmod(socket.c_str(), 0600) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(socket.c_str());
    return std::unexpected("cannot make " + where + " private: " + why);
  }
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
    ::unlink(socket.c_str());
    return std::unexpected("cannot listen on " + where + ": " + ec.message());
  }
  asio::co_spawn(io, impl->acceptLoop(), asio::detached);
  return std::unique_ptr<ControlServer>(new ControlServer(std::move(impl)));
}

}  // namespace quorel
