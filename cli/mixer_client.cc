/*
 * Locates the mixer's control socket and turns one request into either a valid answer or a message
 * ready to print. Both factories resolve the runtime folder and pass it to the constructor, which
 * keeps only the socket's path. No connection is held between calls, so a mixer that is not
 * running shows up in ask and not when the client is made.
 */
#include "cli/mixer_client.h"

#include <utility>

namespace quorel::cli {

std::string notRunningMessage(const std::filesystem::path& socket) {
  return "no mixer is running (nothing answers on " + socket.string() +
         "); start it with 'quorel mixer' or 'systemctl --user start quorel-mixer'";
}

std::expected<MixerClient, std::string> MixerClient::fromEnvironment(const MixerPaths::Getenv& getenv) {
  auto runtime = MixerPaths::runtimeFromEnvironment(getenv);
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  return MixerClient(std::move(*runtime));
}

std::expected<MixerClient, std::string> MixerClient::fromEnvironment() {
  auto runtime = MixerPaths::runtimeFromEnvironment();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  return MixerClient(std::move(*runtime));
}

MixerClient::MixerClient(std::filesystem::path runtime) {
  MixerPaths paths;
  paths.runtime = std::move(runtime);
  socket_ = paths.socket();
}

std::expected<json::Value, ControlError> MixerClient::ask(std::string_view request) const {
  auto answer = controlRequest(socket_, request);
  if (!answer) {
    ControlError error = std::move(answer.error());
    if (error.kind == ControlError::Kind::notRunning) error.message = notRunningMessage(socket_);
    return std::unexpected(std::move(error));
  }
  auto failed = [](std::string message) {
    return std::unexpected(ControlError{ControlError::Kind::failed, std::move(message)});
  };
  auto value = json::parse(*answer);
  if (!value || !value->is_object()) return failed("unexpected answer: " + *answer);
  const auto ok = value->find("ok");
  // Success needs a real boolean true: a missing "ok", a 1 or the text "true" all fall through to
  // the error cases. An empty error text counts as none, so {"ok":false,"error":""} is reported as
  // an unexpected answer with the line itself.
  if (ok != value->end() && ok->is_boolean() && ok->get<bool>()) return std::move(*value);
  const auto error = value->find("error");
  if (error != value->end() && error->is_string() && !error->get<std::string>().empty()) {
    return failed(error->get<std::string>());
  }
  return failed("unexpected answer: " + *answer);
}

}  // namespace quorel::cli
