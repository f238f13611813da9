/*
 * Gives the subcommands one way to read input, check option values, look up names and word their
 * messages. Results and JSON go to standard output while errors and warnings go to standard error,
 * so output can be piped. The option checks return a bare message; the argument library puts the
 * option's name in front and throws, and reportUsageError turns that exception into the tool's own
 * wording and status 2. That rewording matches the library's English message texts, so a library
 * update that changes them needs a look at this code. `alternatives` builds the word lists for the
 * checks, the lookups and the usage errors alike.
 */
#include "cli/common.h"

#include <charconv>
#include <cmath>
#include <iostream>
#include <iterator>

#include "core/fs/file.h"
#include "core/json/json.h"
#include "core/text/lexical.h"
#include "core/text/names.h"

namespace quorel::cli {

namespace {

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// to_chars gives the shortest text that reads back as the same value, so 200.0 appears as "200"
// and not "200.000000". It writes no terminating zero, hence the end pointer; 32 characters are
// enough for any double.
std::string number(double value) {
  char buf[32];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

// The subcommands a user may name (hidden ones have no group).
std::vector<const CLI::App*> visibleSubcommands(const CLI::App& app) {
  // Passing a filter makes the library return the defined subcommands that match it. Without one
  // it returns those found on the command line, which is what reportUsageError walks.
  std::vector<const CLI::App*> out;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App* a) { return !a->get_group().empty(); }))
    out.push_back(sub);
  return out;
}

// What follows the library's "…: " in a message, e.g. the arguments of "… not expected: a b".
std::string afterColon(const std::string& message) {
  const auto colon = message.rfind(": ");
  return colon == std::string::npos ? message : message.substr(colon + 2);
}

}  // namespace

// Returning the status lets a caller report and leave in one step: return fail(what, why).
int fail(std::string_view what, std::string_view why, int status) {
  std::cerr << "quorel: " << what << ": " << why << '\n';
  return status;
}

// Leaves the exit status alone: a command that warns can still succeed.
void warn(std::string_view what, std::string_view why) {
  std::cerr << "quorel: warning: " << what << ": " << why << '\n';
}

std::string inputName(const std::string& path) { return path == "-" ? "standard input" : path; }

std::expected<std::string, std::string> readInput(const std::string& path) {
  if (path == "-") {
    // Stream buffer iterators take the bytes as they are; reading with >> would drop white space.
    std::string bytes(std::istreambuf_iterator<char>(std::cin), {});
    if (std::cin.bad()) return std::unexpected("cannot read standard input");
    return bytes;
  }
  auto bytes = fs::readFile(path);
  if (!bytes) return std::unexpected("cannot read " + path + ": " + bytes.error().message());
  return std::move(*bytes);
}

void printJSON(const json::Value& value, bool pretty) { std::cout << json::dump(value, pretty) << '\n'; }

// A type size of 0 marks a flag, which takes no value and so has no placeholder to show.
std::string HelpFormatter::make_option_opts(const CLI::Option* option) const {
  if (option->get_positional() || option->get_type_size() == 0) return "";
  return " " + option->get_type_name() + (option->get_required() ? " (required)" : "");
}

CLI::Validator integerIn(std::int64_t low, std::int64_t high) {
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        // readInteger gives nothing for text that is not an integer, so "x" and a number out of
        // range end in the same message. Both bounds are allowed values.
        const auto value = text::readInteger(text);
        if (value && *value >= low && *value <= high) return "";
        return "expected a whole number from " + std::to_string(low) + " to " + std::to_string(high) + ", got " +
               inQuotes(text);
      },
      "");
}

CLI::Validator numberIn(double low, double high) {
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        double value = 0;
        const char* end = text.data() + text.size();
        // from_chars does not accept a leading plus sign, so one is stepped over.
        const auto [ptr, ec] = std::from_chars(text.data() + (text.starts_with('+') ? 1 : 0), end, value);
        // `ptr == end` refuses trailing text such as "5dB", which from_chars would otherwise read
        // as 5. It also reads "inf" and "nan", hence the isfinite test.
        if (ec == std::errc() && ptr == end && std::isfinite(value) && value >= low && value <= high) return "";
        return "expected a number from " + number(low) + " to " + number(high) + ", got " + inQuotes(text);
      },
      "");
}

CLI::Validator oneOf(std::vector<std::string> words) {
  return CLI::Validator(
      [words = std::move(words)](std::string& text) -> std::string {
        for (const auto& w : words)
          if (w == text) return "";
        // The views point into the words held by the check itself, so they stay valid while the
        // message is built.
        const std::vector<std::string_view> views(words.begin(), words.end());
        return "expected " + alternatives(views) + ", got " + inQuotes(text);
      },
      "");
}

CLI::Option* choices(CLI::Option* option, std::vector<std::string> words) {
  // The check takes a copy here, since the words are moved away on the next line.
  option->check(oneOf(words));
  return completeWith(option, std::move(words));
}

std::string alternatives(std::span<const std::string_view> words, bool quote) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The last word is joined with "or" and those between with a comma: for three words, i = 1
    // adds ", " and i = 2 adds " or ", giving "a, b or c".
    if (i > 0) out += i + 1 == words.size() ? " or " : ", ";
    out += quote ? inQuotes(words[i]) : std::string(words[i]);
  }
  return out;
}

int reportUsageError(const CLI::App& app, const CLI::ParseError& error) {
  // The area and verb reached before the mistake.
  const CLI::App* deepest = &app;
  std::string path;
  // Without a filter, get_subcommands() lists what was parsed, so this follows the command line
  // down to the last subcommand recognised. For "quorel bridge manifest" the path becomes "bridge
  // manifest".
  while (!deepest->get_subcommands().empty()) {
    deepest = deepest->get_subcommands().back();
    path += (path.empty() ? "" : " ") + deepest->get_name();
  }
  const std::string where = path.empty() ? "quorel: " : "quorel: " + path + ": ";
  const std::string message = error.what();
  const auto subcommands = visibleSubcommands(*deepest);
  const std::string_view level = deepest == &app ? "area" : "verb";

  std::vector<std::string_view> names;
  for (const CLI::App* sub : subcommands) names.push_back(sub->get_name());
  // Under "bridge", a wrong word gives "unknown verb", any close spellings, and then "expected
  // host or manifest".
  const auto unknown = [&](const std::string& word) {
    std::string why = "unknown " + std::string(level) + " " + inQuotes(word);
    if (const auto near = text::similarNames(word, names); !near.empty())
      why += " (did you mean " + alternatives(near) + "?)";
    return why + "; expected " + alternatives(names, false);
  };

  std::string why = message;
  // The library uses RequiredError for missing options too; the start of the message tells a
  // missing subcommand apart.
  if (dynamic_cast<const CLI::RequiredError*>(&error) && !subcommands.empty() &&
      message.starts_with("A subcommand")) {
    // A word left over at this level means that a verb was given but not recognised, so that word
    // is named instead of calling the verb missing.
    if (const auto rest = deepest->remaining(); !rest.empty()) {
      std::cerr << where << unknown(rest.front()) << '\n';
      return usage;
    }
    std::cerr << where << "missing " << level << "; one of:\n";
    std::size_t width = 0;
    for (const CLI::App* sub : subcommands) width = std::max(width, sub->get_name().size());
    for (const CLI::App* sub : subcommands) {
      // Pads names to a common column: with "chromium" (8) and "firefox" (7), the width is 8 and
      // firefox gets 8 + 2 - 7 = 3 spaces.
      std::cerr << "  " << sub->get_name() << std::string(width + 2 - sub->get_name().size(), ' ')
                << sub->get_description() << '\n';
    }
    return usage;
  }

  if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
    const std::string extra = afterColon(message);
    // A single stray word where a subcommand could stand is treated as a misspelt one; several
    // words, or a level without subcommands, are reported as unexpected arguments.
    if (!subcommands.empty() && extra.find(' ') == std::string::npos) {
      why = unknown(extra);
    } else {
      why = "unexpected argument" + std::string(extra.find(' ') == std::string::npos ? " " : "s ") + inQuotes(extra);
    }
  } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
    why = message.substr(0, message.find(':')) + " needs a value";
  } else if (dynamic_cast<const CLI::ConversionError*>(&error) && message.starts_with("Could not convert: ")) {
    // Turns "Could not convert: --x = abc" into "--x: "abc" is not a valid value"; the 3 skips " =
    // ".
    const std::string rest = message.substr(std::string_view("Could not convert: ").size());
    const auto equals = rest.find(" = ");
    why = equals == std::string::npos ? rest
                                      : rest.substr(0, equals) + ": " + inQuotes(rest.substr(equals + 3)) +
                                            " is not a valid value";
  } else if (dynamic_cast<const CLI::ExcludesError*>(&error)) {
    const auto at = message.find(" excludes ");
    // The 10 is the length of " excludes ", so both option names are kept whole.
    if (at != std::string::npos)
      why = message.substr(0, at) + " and " + message.substr(at + 10) + " cannot be used together";
  }
  // An error that matched no case above keeps the library's message. This is how the text of a
  // failed option check gets through, with the option's name already in front.
  std::cerr << where << why << "\n"
            << "Run 'quorel" << (path.empty() ? "" : " " + path) << " --help' for help.\n";
  return usage;
}

// The view returned on success is an entry of `names`, not of `input`, so the caller gets the
// listed spelling and must keep the storage behind `names` alive while using it.
std::expected<std::string_view, std::string> lookUpName(std::string_view kind, std::string_view input,
                                                        std::span<const std::string_view> names,
                                                        std::span<const std::string_view> alsoSuggest) {
  const auto found = text::matchingNames(input, names);
  if (found.size() == 1) return names[found.front()];
  // Several matches are an error, never a silent choice of the first; the message lists them so
  // that the user can copy one.
  if (found.size() > 1) {
    std::vector<std::string_view> candidates;
    for (std::size_t i : found) candidates.push_back(names[i]);
    return std::unexpected(inQuotes(input) + " matches more than one " + std::string(kind) + " (" +
                           alternatives(candidates) + "); write it exactly");
  }
  // The caller's own suggestions come first, and a similar name that is already among them is not
  // repeated.
  std::vector<std::string_view> near(alsoSuggest.begin(), alsoSuggest.end());
  for (std::string_view name : text::similarNames(input, names))
    if (std::find(near.begin(), near.end(), name) == near.end()) near.push_back(name);
  std::string why = "unknown " + std::string(kind) + " " + inQuotes(input);
  if (!near.empty()) why += " (did you mean " + alternatives(near) + "?)";
  return std::unexpected(std::move(why));
}

void warnParseNotes(std::string_view what, std::string_view input, const HeadphoneCorrection::ParseNotes& notes) {
  for (const auto& line : notes.ignored) {
    warn(what, std::string(input) + ": line " + std::to_string(line.number) + " ignored (" + line.reason + "): " +
                   line.text);
  }
  // Without this, a text with no filters over the limit would still get a warning about 0 dropped
  // ones.
  if (notes.cut.empty()) return;
  std::string lines;
  for (std::size_t i = 0; i < notes.cut.size(); ++i)
    lines += (i == 0 ? "" : i + 1 == notes.cut.size() ? " and " : ", ") + std::to_string(notes.cut[i].number);
  warn(what, std::string(input) + ": only the first " + std::to_string(HeadphoneCorrection::maxFilters) +
                 " filters are used; " + std::to_string(notes.cut.size()) + " more dropped (line" +
                 (notes.cut.size() == 1 ? " " : "s ") + lines + ")");
}

}  // namespace quorel::cli
