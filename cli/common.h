// What every `quorel` subcommand shares: exit codes, messages, option checks, help and usage
// errors in the tool's own words, name lookups, input reading and JSON output.
//
//   cli::fail("state check", "cannot read x.json: No such file or directory");
//       // prints "quorel: state check: cannot read x.json: No such file or directory" to stderr
//       // and returns cli::noResult (1)
//   auto config = cli::readDocument<Config>("-");
//       // -> the decoded document, or a message such as "standard input: apps: expected an object, got 1"
//   cmd->add_option("--volume", v, "…")->type_name("PERCENT")->check(cli::integerIn(0, 200));
//       // "--volume 300": quorel: process: --volume: expected a whole number from 0 to 200, got "300"
//   cli::lookUpName("model", "HD600", Headphones::names)
//       // -> unexpected("unknown model \"HD600\" (did you mean \"Sennheiser HD 600\"?)")
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/audio/headphone_correction.h"
#include "core/commands/link_command.h"
#include "core/json/json.h"

namespace quorel::cli {

inline constexpr int success = 0;
inline constexpr int noResult = 1;  // the input gave no result
inline constexpr int usage = 2;     // the command line is wrong

// Collects the exit status of the subcommand that ran.
struct Context {
  int status = success;
};

// Prints "quorel: <what>: <why>" to standard error and returns `status`.
int fail(std::string_view what, std::string_view why, int status = noResult);
// Prints "quorel: warning: <what>: <why>" to standard error.
void warn(std::string_view what, std::string_view why);

// How messages name an input: the path, or "standard input" for "-".
[[nodiscard]] std::string inputName(const std::string& path);

// The bytes of a file, or of standard input for "-". The error is a message naming the input.
[[nodiscard]] std::expected<std::string, std::string> readInput(const std::string& path);

// The JSON document of type T in a file, or in standard input for "-". The error is a message
// naming the input: "cannot read PATH: why", or "PATH: " + the decode error with its JSON path.
template <class T>
[[nodiscard]] std::expected<T, std::string> readDocument(const std::string& path) {
  auto bytes = readInput(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto document = json::decode<T>(*bytes);
  if (!document) return std::unexpected(inputName(path) + ": " + document.error().message());
  return std::move(*document);
}

// Help pages without the argument library's type names and checks: an option shows its own
// placeholder (`type_name`, e.g. "--block FRAMES"), a positional argument only its name.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_option_opts(const CLI::Option* option) const override;
};

// Checks of option values, run on the text before it is converted. They add nothing to the help
// (the option's description states its range) and fail with a plain message that the usage
// error names the option in: "expected a whole number from 1 to 1048576, got \"x\"".
//
// A decimal integer (text::readInteger) from `low` to `high`.
[[nodiscard]] CLI::Validator integerIn(std::int64_t low, std::int64_t high);
// A finite decimal number from `low` to `high`.
[[nodiscard]] CLI::Validator numberIn(double low, double high);
// One of `words`, exactly.
[[nodiscard]] CLI::Validator oneOf(std::vector<std::string> words);

// Prints a command-line mistake as "quorel: <area verb>: <why>" with a pointer to the help, or,
// for an area given without its verb, the verbs it has. Returns `usage`.
int reportUsageError(const CLI::App& app, const CLI::ParseError& error);

// The one entry of `names` that `input` names: the exact name, else the only one equal to it
// ignoring case (text::matchingNames). The error says what went wrong in the words of `kind`
// ("preset", "model"), with the near spellings among `names` and the `alsoSuggest` ones:
// "unknown model \"HD600\" (did you mean \"Sennheiser HD 600\"?)".
[[nodiscard]] std::expected<std::string_view, std::string> lookUpName(std::string_view kind, std::string_view input,
                                                                    std::span<const std::string_view> names,
                                                                    std::span<const std::string_view> alsoSuggest = {});

// "a", "a or b", "a, b or c" (each quoted when `quote`).
[[nodiscard]] std::string alternatives(std::span<const std::string_view> words, bool quote = true);

// Warns about the lines of parametric text that the correction leaves out, one warning each
// ("x.txt: line 3 ignored (type \"LS\" is not PK, LSC or HSC): Filter 3: ON LS …"), and about
// the filters beyond the twelfth in one warning.
void warnParseNotes(std::string_view what, std::string_view input, const HeadphoneCorrection::ParseNotes& notes);

// Writes one JSON document and a newline to standard output.
void printJSON(const json::Value& value, bool pretty);

// Shell completion (completion.cc): the words that may follow `words` (the command line after
// "quorel", the last one being completed), or ":files" for a file name; and the values an option
// or argument offers there (`completeWith`, returning `option`).
[[nodiscard]] std::vector<std::string> completions(const CLI::App& root, std::vector<std::string> words);
CLI::Option* completeWith(CLI::Option* option, std::vector<std::string> words);
// An option that takes one of `words`: checked with oneOf, offered by completion.
CLI::Option* choices(CLI::Option* option, std::vector<std::string> words);

// A link command from the command line (link.cc): the command, with a warning under `what` for
// each thing LinkForm::check finds wrong; or nothing, reported as not a link command with the
// reasons ("quorel: open: quorel://volume?app=Radio: not a link command: missing parameter value
// (0–200)"; under `link`, "quorel: not a link command: URL: …"). Spaces in `url` are taken as
// %20, so that names need no encoding on a command line.
[[nodiscard]] std::optional<LinkCommand> readLink(std::string_view what, const std::string& url);

// Registration of each area's subcommands.
void addLinkCommands(CLI::App& app, Context& context);
void addStateCommands(CLI::App& app, Context& context);
void addRemoteCommands(CLI::App& app, Context& context);
void addAudioCommands(CLI::App& app, Context& context);  // eq, headphones, correction
void addConfigCommands(CLI::App& app, Context& context);
void addHearingCommands(CLI::App& app, Context& context);
void addBridgeCommands(CLI::App& app, Context& context);
void addProcessCommands(CLI::App& app, Context& context);
void addWidgetCommands(CLI::App& app, Context& context);
void addMixerCommands(CLI::App& app, Context& context);  // mixer, mixer status, mixer install
void addOpenCommands(CLI::App& app, Context& context);
// After the areas it extends (eq, correction, remote, hearing): volume, mute, output, profile, …
void addEverydayCommands(CLI::App& app, Context& context);
void addKeyCommands(CLI::App& app, Context& context);  // key up|down|mute
void addCompletionCommands(CLI::App& app, Context& context);  // last: it completes all the others

}  // namespace quorel::cli
