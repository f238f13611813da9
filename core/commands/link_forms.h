// Every link command as data: its "quorel://" form, parameters with the values they take and what
// a missing one means, and the command it becomes. The reference pages are written from it (the
// man page quorel-links(7), the README's table, the help of `quorel link` and `quorel open`), and
// so is the advice for a link that uses a parameter wrongly (`LinkForm::check`). The parser
// (LinkCommand::parse) stays the authority on what a link does; the forms describe it.
//
//   LinkForm::find("SET")->host                         // -> "volume" (hosts and aliases, any case)
//   LinkForm::check("quorel://quiet?state=on")          // -> {"unknown parameter \"state\", accepted: value"}
//   LinkForm::check("quorel://volume?app=Radio")        // -> {"missing parameter value (0–200)"}
//   LinkForm::check("quorel://mute?app=x&value=maybe")
//       // -> {"value=\"maybe\" is not accepted; accepted: on or off (also true/false, yes/no, 1/0)"}
//   LinkForm::check("quorel://mute?app=x")              // -> {} (nothing to say)
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorel {

struct LinkParameter {
  // What a value must be for the parameter to take it.
  enum class Kind {
    text,     // any text (an application id, a device or profile name)
    level,    // a volume: 0–200, or +N/-N for a change, a trailing "%" allowed
    integer,  // a whole number, any sign
    minutes,  // a whole number, 0 or more
    word,     // on or off, true or false, yes or no, 1 or 0 (any case)
    quiet     // a word as above, or auto
  };
  std::string_view name;     // lower case; links may write it in any case
  Kind kind = Kind::text;
  std::string_view values;   // the values it takes, in a few words: "0–200, +N or -N"
  std::string_view missing;  // what leaving it out (or empty, for text) means
};

struct LinkForm {
  std::string_view host;                      // lower case; links may write it in any case
  std::span<const std::string_view> aliases;  // other host names with the same meaning
  std::string_view url;                       // its full form after "quorel://": "volume?app=A&value=V"
  std::string_view summary;                   // what it does
  std::span<const LinkParameter> parameters;  // every parameter it reads
  // When not empty, the link is no command unless one of these parameters is given (text ones
  // not empty); the first is the one named when none is.
  std::span<const std::string_view> needsOneOf;
  std::string_view becomes;                   // the LinkCommand case and payload

  // Every form, in the order the reference lists them.
  [[nodiscard]] static std::span<const LinkForm> all();
  // The form of a host name or alias, in any case; null for none.
  [[nodiscard]] static const LinkForm* find(std::string_view host);

  // What is wrong with a link, one message each, in the order found; empty when nothing is. Names
  // the scheme or host it does not know (with the commands there are), then for a known host:
  // each unknown parameter with the accepted ones, a missing required parameter with its values,
  // and each value a parameter does not take with the values it does. Values are judged as the
  // parser reads them: names in any case, the last of repeated names counts. Never throws;
  // allocates; O(length of the link).
  [[nodiscard]] static std::vector<std::string> check(std::string_view url);

  // The reference in three forms, all from `all()`: a Markdown table (the README's), plain text
  // for a command's help, and the man page quorel-links(7) in roff for `version`.
  [[nodiscard]] static std::string markdownTable();
  [[nodiscard]] static std::string helpText();
  [[nodiscard]] static std::string manPage(std::string_view version);
};

}  // namespace quorel
