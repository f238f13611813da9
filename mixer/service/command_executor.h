// The one way the service carries out a link command (`CommandExecutor`), whichever side sent it:
// the control socket's {"link":…} requests and the remote interface's POST /command. The model
// carries it out at this moment, the outcome is logged (a remote one marked "remote: "), and the
// streams, files and wake-ups follow at once. While the service holds (a configuration file
// unusable at start, `ServiceLoop::holding`) every command is refused with that reason.
//
//   CommandExecutor commands(loop);
//   commands.execute(*LinkCommand::parse("quorel://mute?app=org.example.Player"), CommandExecutor::From::control)
//       // -> {.done = true, .message = "Player: muted"}; logs "quorel://mute?app=…: Player: muted"
#pragma once

#include "core/commands/link_command.h"
#include "mixer/outcome.h"
#include "mixer/service/loop.h"

namespace quorel {

class CommandExecutor {
 public:
  enum class From { control, remote };

  explicit CommandExecutor(ServiceLoop& loop) : loop_(loop) {}

  [[nodiscard]] CommandOutcome execute(const LinkCommand& command, From from);

 private:
  ServiceLoop& loop_;
};

}  // namespace quorel
