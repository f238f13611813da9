// quorel config check FILE, quorel config get FILE APP, quorel config reference [--man|--markdown]
#include <iostream>

#include "cli/common.h"
#include "core/config/config.h"
#include "core/config/config_reading.h"
#include "core/config/config_reference.h"
#include "core/json/json.h"

namespace quorel::cli {

namespace {

// The document as the mixer takes it at start (a preset name alone chooses its gains, an equaliser
// list of the wrong length is left out), each such note warned under `what`.
std::expected<Config, std::string> readConfigDocument(const std::string& path, std::string_view what) {
  // Each step hands its failure up as text instead of reporting it, so the calling command can put
  // its own name in front. Parse and decode errors get the input's name here; a read error is
  // passed on as readInput worded it.
  auto bytes = readInput(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto document = json::parse(*bytes);
  if (!document) return std::unexpected(inputName(path) + ": " + document.error().message());
  auto reading = readConfig(*document, nullptr);
  if (!reading) return std::unexpected(inputName(path) + ": " + reading.error().message());
  // Notes do not make the read fail: the configuration is still returned, and the command goes on
  // to print its result after the warnings.
  for (const std::string& note : reading->notes) warn(what, inputName(path) + ": " + note);
  return std::move(reading->config);
}

}  // namespace

// Builds the area and its three verbs. The callbacks run after this function has returned, so each
// holds a shared_ptr to the struct its options write into. `context` is captured by reference and
// has to outlive the parse.
void addConfigCommands(CLI::App& app, Context& context) {
  auto* area = app.add_subcommand("config", "The mixer's configuration document");
  area->require_subcommand(1);

  struct Options {
    std::string file;
    std::string key;
    bool pretty = false;
    bool showToken = false;
  };
  // check and get can share one struct because require_subcommand(1) lets a command line name
  // exactly one verb, so only that verb's options are written.
  auto options = std::make_shared<Options>();

  auto* check = area->add_subcommand(
      "check", "Decode a configuration document and print it in canonical form: indented, keys in field order, "
               "defaults filled in, read as the mixer reads it at start (a preset name alone gives its gains)");
  check->add_option("FILE", options->file, "the configuration document, or - for standard input")->required();
  check->add_flag("--show-token", options->showToken,
                  "print the remote access token; without it a non-empty token is printed as the empty text");
  check->footer(
      "The remote access token is a secret and is not printed unless --show-token is given. A document that does "
      "not decode: the error with its JSON path, exit status 1.");
  check->callback([options, &context] {
    auto config = readConfigDocument(options->file, "config check");
    if (!config) {
      context.status = fail("config check", config.error());
      return;
    }
    // The token is cleared in the decoded copy and before encoding, so the file keeps it and the
    // output is still a whole document, with remoteToken empty. A token that was already empty
    // gives no warning, since nothing was held back.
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
    auto config = readConfigDocument(options->file, "config get");
    if (!config) {
      context.status = fail("config get", config.error());
      return;
    }
    // An APP without an entry is no error, so a mistyped key prints the defaults too, and the exit
    // status does not tell the two cases apart.
    std::cout << json::encode(config->settings(options->key), options->pretty) << '\n';
  });

  struct ReferenceOptions {
    bool man = false;
    bool markdown = false;
  };
  auto reference = std::make_shared<ReferenceOptions>();
  auto* ref = area->add_subcommand(
      "reference", "Print every field of the configuration file: what it means on Linux, its range, default and an "
                   "example (the man page quorel-config(5))");
  auto* man = ref->add_flag("--man", reference->man, "as the man page's roff source");
  // The parser refuses --man together with --markdown, so the order in which the callback tests
  // them does not matter.
  ref->add_flag("--markdown", reference->markdown, "as Markdown tables (the README's reference)")->excludes(man);
  ref->footer("Without an option: plain text, one field per paragraph. Fields marked \"not used\" are kept in the "
              "file; the mixer names those that are set once at start.");
  ref->callback([reference] {
    if (reference->man) {
      std::cout << ConfigReference::manPage();
      return;
    }
    if (reference->markdown) {
      std::cout << ConfigReference::markdown();
      return;
    }
    // Starts empty and so differs from the first field's section, which prints the first title
    // without a blank line before it. Later titles appear where the section changes from one field
    // to the next, so fields of one section must stand together in the table or its title would be
    // repeated.
    std::optional<ConfigReference::Section> section;
    for (const auto& f : ConfigReference::fields) {
      if (f.section != section) std::cout << (section ? "\n" : "") << ConfigReference::title(f.section) << "\n\n";
      section = f.section;
      std::cout << "  " << f.key << (f.used ? "" : " (not used)") << "\n      " << f.meaning << "\n      range: " << f.range
                << "; default: " << f.defaultValue << "; example: " << f.example << "\n";
    }
  });
}

}  // namespace quorel::cli
