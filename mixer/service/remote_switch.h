// The remote interface as the service runs it (`RemoteSwitch`): an HTTP listener while the
// configuration's `remote` switch is on, answering through `RemoteRoutes` with the public state,
// the status and the one command executor, and slowing down peers that send wrong tokens
// (`RemoteGuard`). A switch turned on without a token gets a new one, saved at once.
//
//   RemoteSwitch remote(loop, config, commands, {.address = "127.0.0.1", .port = 8471});
//   remote.follow();       // after every change: listens while the switch is on
//   remote.url()           // -> "http://127.0.0.1:8471/" while listening
//   remote.token(true)     // a new token in place of the old one
//
// A listener that cannot be opened is reported and not tried again until the switch goes off and
// on.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mixer/remote/listener.h"
#include "mixer/remote/routes.h"
#include "mixer/service/command_executor.h"
#include "mixer/service/config_store.h"
#include "mixer/service/loop.h"

namespace quorel {

class RemoteSwitch {
 public:
  RemoteSwitch(ServiceLoop& loop, ConfigStore& config, CommandExecutor& commands, RemoteListener::Options options);

  // Starts or stops the listener to follow the switch.
  void follow();
  // Stops listening (at exit).
  void close() { listener_.reset(); }
  // The listener's address while it listens.
  [[nodiscard]] std::optional<std::string> url() const;

  // The access token, made first when there is none or when `renew`; a new one is saved at once.
  const std::string& token(bool renew);

 private:
  std::string answer(const Request& request, std::optional<std::string_view> authorization, const std::string& peer);

  ServiceLoop& loop_;
  ConfigStore& config_;
  CommandExecutor& commands_;
  RemoteListener::Options options_;
  std::unique_ptr<RemoteListener> listener_;
  RemoteGuard guard_;
  bool failed_ = false;  // could not listen: not tried again until the switch goes off and on
};

}  // namespace quorel
