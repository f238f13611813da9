/*
 * Runs a link command on the model, or refuses it while the service holds, then logs the outcome
 * and updates the loop in both cases.
 */
#include "mixer/service/command_executor.h"

#include "core/text/text.h"

namespace quorel {

CommandOutcome CommandExecutor::execute(const LinkCommand& command, From from) {
  // Read once, so command and update share one moment.
  const Mixer::Moment at = loop_.now();
  CommandOutcome outcome;
  if (auto held = loop_.holding()) {
    outcome = {.done = false, .message = "not done: " + *held};
  } else {
    outcome = loop_.mixer().execute(command, at);
  }
  loop_.log((from == From::remote ? "remote: " : "") + text::forLog(command.url()) + ": " + text::forLog(outcome.message));
  loop_.update(at);
  return outcome;
}

}  // namespace quorel
