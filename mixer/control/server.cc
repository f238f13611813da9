#include "mixer/control/server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "mixer/control/client.h"

namespace quorel {

namespace asio = boost::asio;
using Local = asio::local::stream_protocol;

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
  // One peer: its socket and the lines waiting to be written to it.
  struct Connection {
    ConnectionId id = 0;
    Local::socket socket;
    std::deque<std::string> outbox;  // answers and pushed lines, each with its newline
    std::size_t outboxBytes = 0;
    asio::steady_timer wake;         // cancelled when a line is pushed
    bool persistent = false;         // no idle limit
    Connection(ConnectionId i, Local::socket s, asio::io_context& io) : id(i), socket(std::move(s)), wake(io) {}
  };

  asio::io_context& io;
  Local::acceptor acceptor;
  asio::steady_timer slotFreed;
  Handlers handlers;
  Log log;
  Limits limits;
  std::filesystem::path path;
  std::map<ConnectionId, Connection*> open;
  ConnectionId nextId = 1;
  std::size_t peak = 0;
  bool closed = false;

  Impl(asio::io_context& context, Handlers h, Log l, Limits lim, std::filesystem::path p)
      : io(context), acceptor(context), slotFreed(context), handlers(std::move(h)), log(std::move(l)), limits(lim),
        path(std::move(p)) {}

  void say(std::string_view line) const {
    if (log) log(line);
  }

  asio::awaitable<void> acceptLoop() {
    auto self = shared_from_this();
    for (;;) {
      while (open.size() >= limits.maxConnections && !closed) {
        slotFreed.expires_at(asio::steady_timer::time_point::max());
        co_await slotFreed.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      if (closed) co_return;
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (closed) co_return;
      if (ec) {
        // A passing failure (no file descriptors left): pause instead of spinning.
        asio::steady_timer pause(io, std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      asio::co_spawn(io, connection(std::move(socket)), asio::detached);
    }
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

  asio::awaitable<void> connection(Local::socket socket) {
    auto self = shared_from_this();
    Connection c(nextId++, std::move(socket), io);
    open.emplace(c.id, &c);
    peak = std::max(peak, open.size());
    if (samePeer(c.socket)) co_await exchange(c);
    boost::system::error_code ignored;
    c.socket.close(ignored);
    open.erase(c.id);
    slotFreed.cancel();
    if (!closed && handlers.closed) handlers.closed(c.id);
  }

  void enqueue(Connection& c, std::string line) {
    line += '\n';
    c.outboxBytes += line.size();
    c.outbox.push_back(std::move(line));
  }

  // Writes what waits in the outbox, each write bounded by the request timeout; false when the
  // peer did not take it in time or the connection failed.
  asio::awaitable<bool> flush(Connection& c) {
    using namespace asio::experimental::awaitable_operators;
    while (!c.outbox.empty()) {
      asio::steady_timer deadline(io, limits.requestTimeout);
      auto result = co_await (asio::async_write(c.socket, asio::buffer(c.outbox.front()), asio::as_tuple(asio::use_awaitable)) ||
                              deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
      if (result.index() == 1 || std::get<0>(std::get<0>(result))) co_return false;
      c.outboxBytes -= c.outbox.front().size();
      c.outbox.pop_front();
    }
    co_return true;
  }

  // What ended a wait for the peer's bytes.
  enum class Woken { read, timeout, pushed };

  // Waits for bytes from the peer, a pushed line, or `limit` (none for a persistent peer that is
  // between requests).
  asio::awaitable<std::tuple<Woken, boost::system::error_code, std::size_t>> readSome(Connection& c,
                                                                                   std::span<char> into,
                                                                                   std::optional<std::chrono::milliseconds> limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer deadline(io);
    if (limit) {
      deadline.expires_after(*limit);
    } else {
      deadline.expires_at(asio::steady_timer::time_point::max());
    }
    c.wake.expires_at(asio::steady_timer::time_point::max());
    auto result = co_await (c.socket.async_read_some(asio::buffer(into.data(), into.size()), asio::as_tuple(asio::use_awaitable)) ||
                            deadline.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                            c.wake.async_wait(asio::as_tuple(asio::use_awaitable)));
    switch (result.index()) {
      case 0: {
        auto [ec, n] = std::get<0>(result);
        co_return std::tuple{Woken::read, ec, n};
      }
      case 1:
        co_return std::tuple{Woken::timeout, boost::system::error_code(asio::error::timed_out), std::size_t{0}};
      default:
        co_return std::tuple{Woken::pushed, boost::system::error_code(), std::size_t{0}};
    }
  }

  std::string answer(Connection& c, std::string_view line) { return handlers.answer(c.id, line); }

  asio::awaitable<void> exchange(Connection& c) {
    std::string buffer;
    std::array<char, 4096> chunk{};
    for (;;) {
      if (auto end = buffer.find('\n'); end != std::string::npos) {
        if (end > limits.maxRequestBytes) break;
        std::string_view line(buffer.data(), end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string reply = line.empty() ? std::string() : answer(c, line);
        buffer.erase(0, end + 1);
        if (!reply.empty()) enqueue(c, std::move(reply));
        continue;
      }
      if (!co_await flush(c)) co_return;
      if (buffer.size() > limits.maxRequestBytes) break;
      std::optional<std::chrono::milliseconds> limit = limits.requestTimeout;
      if (buffer.empty()) limit = c.persistent ? std::nullopt : std::optional(limits.idleTimeout);
      auto [woken, ec, n] = co_await readSome(c, chunk, limit);
      if (woken == Woken::pushed) continue;
      buffer.append(chunk.data(), n);
      if (ec == asio::error::eof && !buffer.empty() && buffer.find('\n') == std::string::npos) {
        // The last request may end with the connection.
        if (buffer.size() <= limits.maxRequestBytes) {
          enqueue(c, answer(c, buffer));
          co_await flush(c);
        }
        co_return;
      }
      if (ec && n == 0) co_return;
    }
    enqueue(c, ControlProtocol::failure("request too large: at most " + std::to_string(limits.maxRequestBytes) + " bytes"));
    co_await flush(c);
  }

  bool push(ConnectionId id, std::string line) {
    auto it = open.find(id);
    if (it == open.end()) return false;
    Connection& c = *it->second;
    if (c.outboxBytes + line.size() + 1 > limits.maxPushBytes) {
      say("closed control connection " + std::to_string(id) + ": its peer does not take what is sent to it");
      boost::system::error_code ignored;
      c.socket.close(ignored);
      return false;
    }
    enqueue(c, std::move(line));
    c.wake.cancel();
    return true;
  }

  void keepOpen(ConnectionId id) {
    if (auto it = open.find(id); it != open.end()) it->second->persistent = true;
  }

  void close() {
    if (closed) return;
    closed = true;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    for (auto& [id, c] : open) c->socket.close(ignored);
    slotFreed.cancel();
    ::unlink(path.c_str());
  }
};

ControlServer::ControlServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
ControlServer::~ControlServer() { impl_->close(); }

std::size_t ControlServer::peakConnections() const { return impl_->peak; }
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
  if (impl->acceptor.open(endpoint.protocol(), ec); ec) return std::unexpected("cannot open " + where + ": " + ec.message());
  if (impl->acceptor.bind(endpoint, ec); ec) return std::unexpected("cannot bind " + where + ": " + ec.message());
  if (::chmod(socket.c_str(), 0600) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(socket.c_str());
    return std::unexpected("cannot make " + where + " private: " + why);
  }
  if (impl->acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
    ::unlink(socket.c_str());
    return std::unexpected("cannot listen on " + where + ": " + ec.message());
  }
  asio::co_spawn(io, impl->acceptLoop(), asio::detached);
  return std::unique_ptr<ControlServer>(new ControlServer(std::move(impl)));
}

}  // namespace quorel
