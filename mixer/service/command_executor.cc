#include "mixer/service/command_executor.h"

namespace quorel {

CommandOutcome CommandExecutor::execute(const LinkCommand& command, From from) {
  const Mixer::Moment at = loop_.now();
  CommandOutcome outcome = loop_.mixer().execute(command, at);
  loop_.log((from == From::remote ? "remote: " : "") + command.url() + ": " + outcome.message);
  loop_.update(at);
  return outcome;
}

}  // namespace quorel
