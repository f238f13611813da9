#include "mixer/control/server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <set>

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
  asio::io_context& io;
  Local::acceptor acceptor;
  asio::steady_timer slotFreed;
  Handler handler;
  Log log;
  Limits limits;
  std::filesystem::path path;
  std::set<Local::socket*> open;
  std::size_t peak = 0;
  bool closed = false;

  Impl(asio::io_context& context, Handler h, Log l, Limits lim, std::filesystem::path p)
      : io(context), acceptor(context), slotFreed(context), handler(std::move(h)), log(std::move(l)), limits(lim),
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
    open.insert(&socket);
    peak = std::max(peak, open.size());
    if (samePeer(socket)) co_await exchange(socket);
    boost::system::error_code ignored;
    socket.close(ignored);
    open.erase(&socket);
    slotFreed.cancel();
  }

  // Waits for `op` or the deadline; false when the deadline came first or the operation failed.
  template <class Op>
  asio::awaitable<std::pair<boost::system::error_code, std::size_t>> bounded(Op op, std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer deadline(io, limit);
    auto result = co_await (std::move(op) || deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (result.index() == 1) co_return std::pair{asio::error::timed_out, std::size_t{0}};
    auto [ec, n] = std::get<0>(result);
    co_return std::pair{ec, n};
  }

  asio::awaitable<bool> send(Local::socket& socket, std::string answer) {
    answer += '\n';
    auto [ec, n] = co_await bounded(asio::async_write(socket, asio::buffer(answer), asio::as_tuple(asio::use_awaitable)),
                                    limits.requestTimeout);
    co_return !ec;
  }

  asio::awaitable<void> exchange(Local::socket& socket) {
    std::string buffer;
    std::array<char, 4096> chunk{};
    for (;;) {
      if (auto end = buffer.find('\n'); end != std::string::npos) {
        if (end > limits.maxRequestBytes) break;
        std::string_view line(buffer.data(), end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string answer = line.empty() ? std::string() : handler(line);
        buffer.erase(0, end + 1);
        if (!answer.empty() && !co_await send(socket, std::move(answer))) co_return;
        continue;
      }
      if (buffer.size() > limits.maxRequestBytes) break;
      const auto limit = buffer.empty() ? limits.idleTimeout : limits.requestTimeout;
      auto [ec, n] = co_await bounded(socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable)),
                                      limit);
      buffer.append(chunk.data(), n);
      if (ec == asio::error::eof && !buffer.empty() && buffer.find('\n') == std::string::npos) {
        // The last request may end with the connection.
        if (buffer.size() <= limits.maxRequestBytes) co_await send(socket, handler(buffer));
        co_return;
      }
      if (ec && n == 0) co_return;
    }
    co_await send(socket, ControlProtocol::failure("request too large: at most " +
                                                   std::to_string(limits.maxRequestBytes) + " bytes"));
  }

  void close() {
    if (closed) return;
    closed = true;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    for (Local::socket* s : open) s->close(ignored);
    slotFreed.cancel();
    ::unlink(path.c_str());
  }
};

ControlServer::ControlServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
ControlServer::~ControlServer() { impl_->close(); }

std::size_t ControlServer::peakConnections() const { return impl_->peak; }

std::expected<std::unique_ptr<ControlServer>, std::string> ControlServer::open(asio::io_context& io,
                                                                               const std::filesystem::path& socket,
                                                                               Handler handler, Log log,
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

  auto impl = std::make_shared<Impl>(io, std::move(handler), std::move(log), limits, socket);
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
