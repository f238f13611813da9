// quorel link URL…
#include <iostream>

#include "cli/common.h"
#include "core/commands/link_command.h"
#include "core/commands/link_forms.h"

namespace quorel::cli {

std::optional<LinkCommand> readLink(std::string_view what, const std::string& typed) {
  // A link typed on a command line may keep the spaces of a device's or profile's name
  // ('quorel://output?device=USB DAC'); a URL cannot hold them, so they are encoded first.
  std::string url;
  // Only spaces change: "USB DAC" becomes "USB%20DAC", and a %20 already typed stays as it is.
  for (char c : typed) url += c == ' ' ? std::string("%20") : std::string(1, c);
  auto command = LinkCommand::parse(url);
  const auto problems = LinkForm::check(url);
  if (command) {
    for (const std::string& problem : problems) warn(what, typed + ": " + problem);
    return command;
  }
  // Joins the reasons as ": first; second", or adds nothing when the check found none.
  std::string why = problems.empty() ? std::string() : ": " + problems.front();
  for (std::size_t i = 1; i < problems.size(); ++i) why += "; " + problems[i];
  if (what == "link") fail("not a link command", typed + why);
  else fail(what, typed + ": not a link command" + why);
  // The status is left to the caller, which sees only the empty result.
  return std::nullopt;
}

void addLinkCommands(CLI::App& app, Context& context) {
  auto* cmd = app.add_subcommand("link", "Parse quorel:// link commands and print each as one line of JSON");
  auto urls = std::make_shared<std::vector<std::string>>();
  cmd->add_option("URL", *urls, "quorel:// URLs, e.g. 'quorel://volume?app=com.apple.Music&value=50'")->required();
  cmd->footer(
      "Prints {\"command\": case, then \"app\", \"volume\", \"step\", \"state\", \"device\", \"name\",\n"
      "\"minutes\" as the case has them}. A URL that is no command is reported on standard error with\n"
      "what is wrong with it, and makes the exit status 1, after the others are printed. A parameter\n"
      "the command does not know, or a value it does not take, is a warning (the link still parses).\n"
      "The commands are listed in quorel-links(7).\n\n" +
      LinkForm::helpText());
  cmd->callback([urls, &context] {
    for (const auto& u : *urls) {
      if (auto command = readLink("link", u)) {
        std::cout << command->toJSON() << '\n';
      } else {
        // Set on failure and not reset by a later good link, so one bad URL decides the exit
        // status while the rest are still printed.
        context.status = noResult;
      }
    }
  });
}

}  // namespace quorel::cli
