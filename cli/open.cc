// quorel open URL…: hands quorel:// links to the running mixer (the desktop's link handler).
#include <iostream>

#include "cli/common.h"
#include "core/commands/link_command.h"
#include "core/json/json.h"
#include "mixer/control/client.h"
#include "mixer/control/protocol.h"
#include "mixer/paths.h"

namespace quorel::cli {

std::string notRunningMessage(const std::filesystem::path& socket);

void addOpenCommands(CLI::App& app, Context& context) {
  auto* open = app.add_subcommand("open", "Send quorel:// link commands to the running mixer");
  auto urls = std::make_shared<std::vector<std::string>>();
  open->add_option("URL", *urls, "quorel:// links, e.g. 'quorel://mute?app=org.example.Player'")
      ->required()
      ->type_name("URL");
  open->footer(
      "Each link is carried out in order and the mixer's answer printed, one line each. A link that is not a "
      "command, or that names an unknown application, device or profile, is reported on standard error and makes "
      "the exit status 1; the others still run. With no mixer running: exit 1 at once. The desktop calls this for "
      "quorel:// links once 'quorel mixer install' has registered it.");
  open->callback([urls, &context] {
    auto runtime = MixerPaths::runtimeFromEnvironment();
    if (!runtime) {
      context.status = fail("open", runtime.error());
      return;
    }
    const auto socket = *runtime / "control";
    for (const std::string& url : *urls) {
      auto command = LinkCommand::parse(url);
      if (!command) {
        context.status = fail("open", url + ": not a link command");
        continue;
      }
      auto answer = controlRequest(socket, ControlProtocol::linkRequest(*command));
      if (!answer) {
        context.status = fail("open", answer.error().kind == ControlError::Kind::notRunning ? notRunningMessage(socket)
                                                                                             : answer.error().message);
        return;
      }
      auto value = json::parse(*answer);
      if (!value || !value->is_object()) {
        context.status = fail("open", url + ": unexpected answer: " + *answer);
        continue;
      }
      if (value->value("ok", false)) {
        std::cout << value->value("message", "done") << std::endl;
      } else {
        context.status = fail("open", url + ": " + value->value("error", "failed"));
      }
    }
  });
}

}  // namespace quorel::cli
