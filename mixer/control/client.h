// The control socket's client: one request line to the running mixer, one answer line back; or a
// lasting connection for a peer that the mixer tells things (the browser bridge).
//
//   controlRequest("/run/user/1000/quorel/control", ControlProtocol::statusRequest())
//       // -> R"({"ok":true,"status":{…}})"
//   controlRequest("/run/user/1000/quorel/none", "{}").error().kind  // -> ControlError::Kind::notRunning
//
//   auto c = ControlConnection::open("/run/user/1000/quorel/control");
//   c->send(R"({"bridge":{"browser":"firefox"}})");
//   // poll c->fd() for input, then:
//   c->receive()   // -> {R"({"ok":true,"browser":"firefox"})"}: the complete lines so far
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs/file.h"

namespace quorel {

struct ControlError {
  enum class Kind {
    notRunning,  // nothing listens on the socket (no such file, connection refused)
    failed       // it went wrong on the way: a timeout, a closed connection, an answer too large
  };
  Kind kind = Kind::failed;
  std::string message;  // names the socket and the reason
};

// Connects, sends `request` and a newline, and returns the first answer line (without its
// newline). Blocks for at most `timeout` in all; answers over 16 MiB are refused.
std::expected<std::string, ControlError> controlRequest(const std::filesystem::path& socket, std::string_view request,
                                                        std::chrono::milliseconds timeout = std::chrono::seconds(5));

// A connection to the mixer that stays open: requests go out as lines, and what comes back
// (answers and pushed lines) is read whenever the caller's poll says the descriptor is readable.
class ControlConnection {
 public:
  static std::expected<ControlConnection, ControlError> open(const std::filesystem::path& socket);

  // The connection's descriptor, to wait on for input (non-blocking).
  int fd() const { return fd_.get(); }

  // Sends `line` and a newline, waiting at most `timeout` for the mixer to take it. The error
  // says why (the connection is then of no further use).
  std::expected<void, std::string> send(std::string_view line,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Reads what has arrived without waiting and returns the complete lines (without newlines). An
  // error when the mixer closed the connection or it failed, or when one line grows over 16 MiB.
  std::expected<std::vector<std::string>, std::string> receive();

 private:
  ControlConnection(fs::Descriptor fd, std::string where) : fd_(std::move(fd)), where_(std::move(where)) {}
  fs::Descriptor fd_;
  std::string where_;
  std::string buffer_;
};

}  // namespace quorel
