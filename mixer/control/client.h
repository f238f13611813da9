// The control socket's client: one request line to the running mixer, one answer line back.
//
//   controlRequest("/run/user/1000/quorel/control", ControlProtocol::statusRequest())
//       // -> R"({"ok":true,"status":{…}})"
//   controlRequest("/run/user/1000/quorel/none", "{}").error().kind  // -> ControlError::Kind::notRunning
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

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

}  // namespace quorel
