// quorel config check FILE, quorel config get FILE APP
#include <iostream>

#include "cli/common.h"
#include "core/config/config.h"
#include "core/json/json.h"

namespace quorel::cli {

void addConfigCommands(CLI::App& app, Context& context) {
  auto* area = app.add_subcommand("config", "The mixer's configuration document");
  area->require_subcommand(1);

  struct Options {
    std::string file;
    std::string key;
    bool pretty = false;
    bool showToken = false;
  };
  auto options = std::make_shared<Options>();

  auto* check = area->add_subcommand(
      "check", "Decode a configuration document and print it in canonical form: indented, keys in field order, "
               "defaults filled in");
  check->add_option("FILE", options->file, "the configuration document, or - for standard input")->required();
  check->add_flag("--show-token", options->showToken,
                  "print the remote access token; without it a non-empty token is printed as the empty text");
  check->footer(
      "The remote access token is a secret and is not printed unless --show-token is given. A document that does "
      "not decode: the error with its JSON path, exit status 1.");
  check->callback([options, &context] {
    auto config = readDocument<Config>(options->file);
    if (!config) {
      context.status = fail("config check", config.error());
      return;
    }
    if (!options->showToken && !config->remoteToken.empty()) {
      config->remoteToken.clear();
      warn("config check", "remoteToken not shown (use --show-token to print it)");
    }
    std::cout << json::encode(*config, true) << '\n';
  });

  auto* get = area->add_subcommand("get", "Print the effective settings of one application as JSON (defaults when "
                                          "the document has none for it)");
  get->add_option("FILE", options->file, "the configuration document, or - for standard input")->required();
  get->add_option("APP", options->key, "the application key, e.g. com.apple.Music")->required();
  get->add_flag("--pretty", options->pretty, "indent the output");
  get->footer("A document that does not decode: the error with its JSON path, exit status 1.");
  get->callback([options, &context] {
    auto config = readDocument<Config>(options->file);
    if (!config) {
      context.status = fail("config get", config.error());
      return;
    }
    std::cout << json::encode(config->settings(options->key), options->pretty) << '\n';
  });
}

}  // namespace quorel::cli
