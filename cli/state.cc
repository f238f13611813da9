// quorel state check FILE
#include <iostream>

#include "cli/common.h"
#include "core/json/json.h"
#include "core/state/state.h"

namespace quorel::cli {

void addStateCommands(CLI::App& app, Context& context) {
  auto* area = app.add_subcommand("state", "The mixer's public state document (state.json)");
  area->require_subcommand(1);

  struct Options {
    std::string file;
    bool pretty = false;
  };
  // CLI11 keeps references to these fields and fills them during parsing, after this function has
  // returned. The callback's copy of the pointer keeps the struct alive until then.
  auto options = std::make_shared<Options>();
  auto* check = area->add_subcommand("check", "Decode a state document and print it in canonical form");
  check->add_option("FILE", options->file, "the state document, or - for standard input")->required();
  check->add_flag("--pretty", options->pretty, "indent the output");
  check->footer("A document that does not decode: the error with its JSON path, exit status 1.");
  check->callback([options, &context] {
    auto state = readDocument<PublicState>(options->file);
    // A failed read or decode leaves through the exit status and returns before anything reaches
    // standard output, so a script never takes a partial document for a good one.
    if (!state) {
      context.status = fail("state check", state.error());
      return;
    }
    std::cout << state->encode(options->pretty) << '\n';
  });
}

}  // namespace quorel::cli
