// Asking the running mixer: its control socket found from the environment, one request and its
// answer, and the messages a command prints when that fails. Used by `quorel mixer status`,
// `quorel mixer token`, `quorel open` and (for the socket only) `quorel bridge host`.
//
//   auto client = cli::MixerClient::fromEnvironment();   // XDG_RUNTIME_DIR=/run/user/1000
//   client->socket()                                      // -> /run/user/1000/quorel/control
//   client->ask(ControlProtocol::statusRequest())         // -> {"ok":true,"status":{…}}
//   // with no mixer running:
//   client->ask(…).error().message
//       // -> "no mixer is running (nothing answers on /run/user/1000/quorel/control); start it with …"
//   // an answer {"ok":false,"error":"unknown application: x"}:
//   client->ask(…).error().message                        // -> "unknown application: x"
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "mixer/control/client.h"
#include "mixer/paths.h"

namespace quorel::cli {

// The message for a mixer that does not answer on `socket`, with how to start one.
[[nodiscard]] std::string notRunningMessage(const std::filesystem::path& socket);

class MixerClient {
 public:
  // The client of the mixer whose runtime folder the environment gives ($XDG_RUNTIME_DIR/quorel).
  // The error says that XDG_RUNTIME_DIR is missing.
  [[nodiscard]] static std::expected<MixerClient, std::string> fromEnvironment(const MixerPaths::Getenv& getenv);
  [[nodiscard]] static std::expected<MixerClient, std::string> fromEnvironment();

  // The client of the mixer with this runtime folder.
  explicit MixerClient(std::filesystem::path runtime);

  // The control socket, MixerPaths::socket() of the runtime folder.
  const std::filesystem::path& socket() const { return socket_; }

  // Sends one request line and returns the mixer's answer: a JSON object with "ok": true. The
  // error is a message ready to print, its kind `notRunning` when nothing answers (then
  // notRunningMessage), else `failed`: the transport's reason, the answer's "error" when "ok"
  // is false, or "unexpected answer: " and the line when it is no such object. Blocks for at most
  // the control client's timeout.
  [[nodiscard]] std::expected<json::Value, ControlError> ask(std::string_view request) const;

 private:
  std::filesystem::path socket_;
};

}  // namespace quorel::cli
