/*
 * Talks to the mixer over a Unix stream socket in lines ended by a newline. Both ways in share
 * connectTo and sendAll: controlRequest makes one exchange under a single deadline, while
 * ControlConnection keeps its socket and gathers partial input in buffer_ between calls to
 * receive. The descriptor itself stays in blocking mode; each send and recv asks by flag not to
 * wait, and waitFor does the waiting with poll where a deadline applies.
 */
#include "mixer/control/client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/fs/file.h"

namespace quorel {

namespace {

constexpr std::size_t maxAnswerBytes = 16 << 20;
using Clock = std::chrono::steady_clock;

// Connects to the socket (blocking: a local connect does not wait for the peer's loop).
std::expected<fs::Descriptor, ControlError> connectTo(const std::string& where) {
  auto failed = [&](std::string why) {
    return std::unexpected(ControlError{ControlError::Kind::failed, where + ": " + std::move(why)});
  };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its closing NUL must both fit, so a path exactly as long as sun_path is refused
  // too.
  if (where.size() >= sizeof address.sun_path) return failed("the path is too long for a socket");
  std::memcpy(address.sun_path, where.c_str(), where.size() + 1);

  fs::Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return failed(std::strerror(errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Kept at once, since building strings may change errno.
    const int e = errno;
    // These three mean that nothing listens at the path, which callers can tell from other
    // failures by the kind.
    if (e == ENOENT || e == ECONNREFUSED || e == ENOTDIR) {
      return std::unexpected(ControlError{ControlError::Kind::notRunning, where + ": " + std::strerror(e)});
    }
    return failed(std::strerror(e));
  }
  return fd;
}

// Waits until the socket is ready for `events` or the deadline passes.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Worked out anew on each round, so that a signal interrupting poll does not extend the wait.
    // Less than a full millisecond left counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    // A hang-up or socket error also counts as ready; the send or recv that follows then reports
    // it.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Sends all of `bytes` before the deadline; the error says why not.
std::expected<void, std::string> sendAll(int fd, std::string_view bytes, Clock::time_point deadline) {
  for (std::size_t done = 0; done < bytes.size();) {
    if (!waitFor(fd, POLLOUT, deadline)) return std::unexpected("timed out sending the request");
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would by
    // default end the process. MSG_DONTWAIT keeps a full socket buffer from blocking past the
    // deadline; what was not taken goes out in the next round.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(std::string("cannot send: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::expected<std::string, ControlError> controlRequest(const std::filesystem::path& socket, std::string_view request,
                                                        std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const std::string where = socket.string();
  auto failed = [&](std::string why) {
    return std::unexpected(ControlError{ControlError::Kind::failed, where + ": " + std::move(why)});
  };
  auto connected = connectTo(where);
  if (!connected) return std::unexpected(connected.error());
  fs::Descriptor fd = std::move(*connected);

  std::string out(request);
  out += '\n';
  if (auto sent = sendAll(fd.get(), out, deadline); !sent) return failed(sent.error());

  std::string answer;
  char chunk[4096];
  for (;;) {
    // Looked for before reading more, so the answer ends at the first newline and anything after
    // it is dropped.
    if (auto end = answer.find('\n'); end != std::string::npos) {
      answer.resize(end);
      return answer;
    }
    if (answer.size() > maxAnswerBytes) return failed("the answer is too large");
    if (!waitFor(fd.get(), POLLIN, deadline)) return failed("timed out waiting for the answer");
    const ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return failed(std::string("cannot read the answer: ") + std::strerror(errno));
    }
    // End of stream: bytes received without a newline still count as the answer.
    if (n == 0) {
      if (answer.empty()) return failed("the mixer closed the connection without an answer");
      return answer;
    }
    answer.append(chunk, static_cast<std::size_t>(n));
  }
}

std::expected<ControlConnection, ControlError> ControlConnection::open(const std::filesystem::path& socket) {
  auto fd = connectTo(socket.string());
  if (!fd) return std::unexpected(fd.error());
  return ControlConnection(std::move(*fd), socket.string());
}

std::expected<void, std::string> ControlConnection::send(std::string_view line, std::chrono::milliseconds timeout) {
  std::string out(line);
  out += '\n';
  auto sent = sendAll(fd_.get(), out, Clock::now() + timeout);
  if (!sent) return std::unexpected(where_ + ": " + sent.error());
  return {};
}

std::expected<std::vector<std::string>, std::string> ControlConnection::receive() {
  char chunk[4096];
  std::string ended;  // why no more will come; lines that came before are handed out first
  for (;;) {
    const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) ended = std::strerror(errno);
      break;
    }
    if (n == 0) {
      ended = "the mixer closed the connection";
      break;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    // A full chunk may have more behind it, so only a short read ends the round here. Anything
    // still queued keeps the descriptor readable for the caller's next poll.
    if (static_cast<std::size_t>(n) < sizeof chunk) break;
  }
  std::vector<std::string> lines;
  std::size_t begin = 0;
  for (std::size_t end; (end = buffer_.find('\n', begin)) != std::string::npos; begin = end + 1) {
    lines.emplace_back(buffer_, begin, end - begin);
  }
  // After "a", a newline and "b" have arrived, "a" is returned and "b" stays for the next call.
  buffer_.erase(0, begin);
  // A closed connection is reported only when there are no lines to hand out; the next call meets
  // the end again and returns the error.
  if (lines.empty() && !ended.empty()) return std::unexpected(where_ + ": " + ended);
  if (buffer_.size() > maxAnswerBytes) return std::unexpected(where_ + ": a line from the mixer is too large");
  return lines;
}

}  // namespace quorel
