// What a link command did (`CommandOutcome`), whoever sent it: the model says it, the control
// socket and the remote interface answer with it, in the same fields.
//
//   mixer.execute(*LinkCommand::parse("quorel://mute?app=org.example.Player"), at)
//       // -> {.done = true, .message = "Player: muted"}
//   mixer.execute(*LinkCommand::parse("quorel://mute?app=nothing"), at)
//       // -> {.done = false, .message = "unknown application: nothing"}
#pragma once

#include <string>

#include "core/commands/link_command.h"
#include "core/json/json_fwd.h"

namespace quorel {

struct CommandOutcome {
  bool done = false;    // false: nothing changed (unknown application, device or profile, …)
  std::string message;  // one line for the user
  friend bool operator==(const CommandOutcome&, const CommandOutcome&) = default;

  // The fields both the control socket and the remote interface answer with: the command as
  // LinkCommand::toJSON writes it, and the message as "message" when done, else as "error".
  //   {"message":"Player: muted","command":{"command":"mute","app":"org.example.Player",…}}
  //   {"error":"unknown application: nothing","command":{…}}
  [[nodiscard]] json::Value fields(const LinkCommand& command) const;
};

}  // namespace quorel
