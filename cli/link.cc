// quorel link URL…
#include <iostream>

#include "cli/common.h"
#include "core/commands/link_command.h"

namespace quorel::cli {

void addLinkCommands(CLI::App& app, Context& context) {
  auto* cmd = app.add_subcommand("link", "Parse quorel:// link commands and print each as one line of JSON");
  auto urls = std::make_shared<std::vector<std::string>>();
  cmd->add_option("URL", *urls, "quorel:// URLs, e.g. 'quorel://volume?app=com.apple.Music&value=50'")->required();
  cmd->footer(
      "Prints {\"command\": case, then \"app\", \"volume\", \"step\", \"state\", \"device\", \"name\",\n"
      "\"minutes\" as the case has them}. A URL that is no command is reported on standard error\n"
      "and makes the exit status 1, after the others are printed.");
  cmd->callback([urls, &context] {
    for (const auto& u : *urls) {
      if (auto command = LinkCommand::parse(u)) {
        std::cout << command->toJSON() << '\n';
      } else {
        context.status = fail("not a link command", u);
      }
    }
  });
}

}  // namespace quorel::cli
