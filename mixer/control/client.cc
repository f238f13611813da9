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



}  // namespace

std::expected<std::string, ControlError> controlRequest(const std::filesystem::path& socket, std::string_view request,
                                                        std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  const std::string where = socket.string();
  auto failed = [&](std::string why) {
    return std::unexpected(ControlError{ControlError::Kind::failed, where + ": " + std::move(why)});
  };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (where.size() >= sizeof address.sun_path) return failed("the path is too long for a socket");
  std::memcpy(address.sun_path, where.c_str(), where.size() + 1);

  fs::Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return failed(std::strerror(errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int e = errno;
    if (e == ENOENT || e == ECONNREFUSED || e == ENOTDIR) {
      return std::unexpected(ControlError{ControlError::Kind::notRunning, where + ": " + std::strerror(e)});
    }
    return failed(std::strerror(e));
  }

  // Waits until the socket is ready for `events` or the deadline passes.
  auto wait = [&](short events) -> bool {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd.get(), events, 0};
      const int n = ::poll(&p, 1, static_cast<int>(left));
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return false;
    }
  };

  std::string out(request);
  out += '\n';
  for (std::size_t done = 0; done < out.size();) {
    if (!wait(POLLOUT)) return failed("timed out sending the request");
    const ssize_t n = ::send(fd.get(), out.data() + done, out.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return failed(std::string("cannot send: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }

  std::string answer;
  char chunk[4096];
  for (;;) {
    if (auto end = answer.find('\n'); end != std::string::npos) {
      answer.resize(end);
      return answer;
    }
    if (answer.size() > maxAnswerBytes) return failed("the answer is too large");
    if (!wait(POLLIN)) return failed("timed out waiting for the answer");
    const ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return failed(std::string("cannot read the answer: ") + std::strerror(errno));
    }
    if (n == 0) {
      if (answer.empty()) return failed("the mixer closed the connection without an answer");
      return answer;
    }
    answer.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace quorel
