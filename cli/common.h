// What every `quorel` subcommand shares: exit codes, messages, input reading and JSON output.
//
//   cli::fail("state check", "cannot read x.json: No such file or directory");
//       // prints "quorel: state check: cannot read x.json: No such file or directory" to stderr
//       // and returns cli::noResult (1)
//   auto config = cli::readDocument<Config>("-");
//       // -> the decoded document, or a message such as "standard input: apps: expected an object, got 1"
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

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

// Writes one JSON document and a newline to standard output.
void printJSON(const json::Value& value, bool pretty);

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

}  // namespace quorel::cli
