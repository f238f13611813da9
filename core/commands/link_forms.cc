/*
 * Describes the link commands in one constant table and derives from it a checker that explains
 * what is wrong with a link, a Markdown table, a help text and a manual page. Each row combines a
 * host, its aliases, its parameters and the wording for the documents; the checker looks the host
 * up and tests the query against that row. The table does not drive the command parser, so a new
 * host, alias or parameter has to be added in both places. The checker is also stricter than the
 * parser: it reports some values that the parser would clamp or replace.
 */
#include "core/commands/link_forms.h"

#include <algorithm>
#include <array>
#include <map>

#include "core/commands/link_command.h"
#include "core/json/json.h"
#include "core/text/lexical.h"
#include "core/text/names.h"
#include "core/text/text.h"
#include "core/url/url.h"

namespace quorel {

namespace {

using P = LinkParameter;
using K = LinkParameter::Kind;

// Wording only: `takes` asks `text::readBooleanWord` what is accepted, so this text has to be kept
// in step with that function.
constexpr std::string_view wordValues = "on or off (also true/false, yes/no, 1/0)";

// The members are the name, the kind that `takes` tests, the values as shown to a reader, and what
// happens when the parameter is missing.
constexpr P app{"app", K::text, "an application id", "the application in front (front)"};
constexpr P level(std::string_view name, std::string_view missing) { return {name, K::level, "0–200", missing}; }

// The "missing" texts spell out the order in which the parser looks: "value", then "volume", then
// "by", then no command.
constexpr std::array volumeParameters{
    app, level("value", "volume is read"), level("volume", "by is read"),
    P{"by", K::integer, "a whole number: changes the volume by that much", "no command"}};
constexpr std::array stepParameters{app, P{"by", K::integer, "a whole number", "10"}};
// Kept apart from toggleParameters because a missing "value" mutes here, while for "mute-all" and
// "mic" it toggles.
constexpr std::array muteParameters{app, P{"value", K::word, wordValues, "on"}};
constexpr std::array appOnly{app};
constexpr std::array outputParameters{
    app, P{"device", K::text, "an output device's name; default (any case) is the default device", "the default device"}};
constexpr std::array profileParameters{P{"name", K::text, "a profile's name", "no command"}};
constexpr std::array deviceParameters{P{"device", K::text, "an output device's name", "no command"}};
constexpr std::array toggleParameters{P{"value", K::word, wordValues, "toggle"}};
// "value" is read only when "minutes" is absent, so the order here is also the order of reading.
constexpr std::array sleepParameters{P{"minutes", K::minutes, "0 or more; 0 cancels the timer", "value is read, else 30"},
                                     P{"value", K::minutes, "as minutes", "30"}};
// Has a kind of its own because "auto" is taken besides the boolean words.
constexpr std::array quietParameters{P{"value", K::quiet, "on, off or auto (also true/false, yes/no, 1/0)",
                                       "auto: the schedule decides"}};

// Aliases and hosts must be in lower case, since `find` compares them with a lowered name.
constexpr std::array<std::string_view, 1> setAlias{"set"};
constexpr std::array<std::string_view, 1> toggleMuteAlias{"togglemute"};
// The documents lead with "default-output", while `LinkCommand::url` writes "mac-output"; the
// parser takes both as the same command.
constexpr std::array<std::string_view, 2> systemOutputAliases{"mac-output", "macoutput"};
constexpr std::array<std::string_view, 1> muteAllAlias{"muteall"};
constexpr std::array<std::string_view, 1> micAlias{"mute-mic"};

// One of these is enough. Each must also be a parameter of its form, because `check` uses the
// entry it looks up without testing that it was found. The first is the one named in the message
// when all are missing.
constexpr std::array<std::string_view, 3> volumeNeeds{"value", "volume", "by"};
constexpr std::array<std::string_view, 1> nameNeeded{"name"};
constexpr std::array<std::string_view, 1> deviceNeeded{"device"};

// The order of the rows is the order in the help, the manual page, the Markdown table and the list
// of commands in messages. The size must equal the number of rows.
constexpr std::array<LinkForm, 13> forms{{
    {"volume", setAlias, "volume?app=A&value=V",
     "Sets an application's volume in percent, or changes it: a value with a sign (+N, -N) changes it by N. "
     "Values above 200 count as 200; a trailing % is allowed.",
     volumeParameters, volumeNeeds, "setVolume(A, V); with +N, -N or by=N: changeVolume(A, N)"},
    {"up", {}, "up?app=A&by=N", "Turns an application up by N percentage points (another text: 10).", stepParameters, {},
     "changeVolume(A, N)"},
    {"down", {}, "down?app=A&by=N", "Turns an application down by N percentage points (another text: 10).",
     stepParameters, {}, "changeVolume(A, -N)"},
    {"mute", {}, "mute?app=A&value=W", "Mutes an application (on), unmutes it (off); another word toggles.",
     muteParameters, {}, "mute(A, W)"},
    {"unmute", {}, "unmute?app=A", "Unmutes an application.", appOnly, {}, "mute(A, off)"},
    {"toggle-mute", toggleMuteAlias, "toggle-mute?app=A", "Mutes an application, or unmutes it when muted.", appOnly,
     {}, "mute(A, toggle)"},
    {"output", {}, "output?app=A&device=D", "Plays an application on an output device, or on the default one.",
     outputParameters, {}, "output(A, D)"},
    {"profile", {}, "profile?name=N", "Switches to a profile of the configuration.", profileParameters, nameNeeded,
     "profile(N)"},
    {"default-output", systemOutputAliases, "default-output?device=D", "Makes a device the system's default output.",
     deviceParameters, deviceNeeded, "macOutput(D)"},
    {"mute-all", muteAllAlias, "mute-all?value=W", "Mutes every application (on), unmutes them (off); another word "
     "toggles.", toggleParameters, {}, "muteAll(W)"},
    {"mic", micAlias, "mic?value=W", "Mutes the microphone (on), unmutes it (off); another word toggles.",
     toggleParameters, {}, "mic(W)"},
    {"sleep", {}, "sleep?minutes=M", "Starts the sleep timer for M minutes; 0 cancels it. A negative number counts "
     "as 0, another text as 30.", sleepParameters, {}, "sleep(M)"},
    {"quiet", {}, "quiet?value=W", "Forces quiet hours on or off, or returns them to the schedule (auto); another "
     "word counts as auto.", quietParameters, {}, "quiet(W)"},
}};

// A text in double quotes, escaped as in JSON, so that any bytes a link carries print safely.
std::string inQuotes(std::string_view text) { return json::dump(json::Value(std::string(text))); }

std::string joined(std::span<const std::string_view> words, std::string_view separator = ", ") {
  std::string out;
  for (std::string_view w : words) {
    if (!out.empty()) out += separator;
    out += w;
  }
  return out;
}

// Main names only, so messages list and suggest no aliases.
std::vector<std::string_view> hosts() {
  std::vector<std::string_view> out;
  for (const LinkForm& f : forms) out.push_back(f.host);
  return out;
}

// The values a parameter takes, as a message names them.
std::string accepted(const LinkParameter& p) {
  // A level also takes signed steps, which its "values" text does not mention, so they are added
  // here for the documents and the messages.
  return p.kind == K::level ? std::string(p.values) + ", +N or -N" : std::string(p.values);
}

// Whether the parser takes `value` as the parameter means it (not as a fallback).
bool takes(const LinkParameter& p, const std::string& value) {
  switch (p.kind) {
    // Even an empty text passes; `check` tests separately that a needed name is not empty.
    case K::text: return true;
    case K::integer: return text::readInteger(value).has_value();
    case K::minutes: {
      auto minutes = text::readInteger(value);
      // Stricter than the parser, which turns -5 into 0: here it is reported.
      return minutes && *minutes >= 0;
    }
    case K::level: {
      // Removes percent signs just as the parser does, so "50%" passes.
      std::string digits = value;
      std::erase(digits, '%');
      auto v = text::readInteger(digits);
      if (!v) return false;
      // The sign is sought in the original text and lifts the range: "+500" is accepted as a step,
      // 250 is refused although the parser would take it as 200, and "%-5" is refused as a level
      // below 0.
      return value.starts_with('+') || value.starts_with('-') || (*v >= 0 && *v <= 200);
    }
    case K::word: return text::readBooleanWord(value).has_value();
    case K::quiet: return text::readBooleanWord(value).has_value() || text::lowercased(value) == "auto";
  }
  // The switch has no default, so a kind without a branch ends here and has its values refused.
  return false;
}

// The width the help's summaries are folded to, after their indent.
constexpr std::size_t helpColumns = 90;

std::string commandList() { return "the commands are " + joined(hosts()); }

}  // namespace

// The table is constant and lives as long as the program, so spans and pointers into it stay
// valid.
std::span<const LinkForm> LinkForm::all() { return forms; }

// Takes the main name or an alias in any case, and returns null for an unknown host.
const LinkForm* LinkForm::find(std::string_view host) {
  const std::string name = text::lowercased(host);
  for (const LinkForm& f : forms) {
    if (f.host == name || std::ranges::find(f.aliases, name) != f.aliases.end()) return &f;
  }
  return nullptr;
}

// An empty result means nothing to report. A bad URL, a wrong scheme, a missing host or an unknown
// host ends the check with a single message, since without a form there is nothing to test the
// query against; after that, problems are collected. A reported link may still be a command:
// volume?value=250 is reported, yet parses as 200.
std::vector<std::string> LinkForm::check(std::string_view link) {
  auto u = url::parse(link);
  if (!u) return {"not a valid URL"};
  if (!u->has_scheme() || text::lowercased(u->scheme()) != LinkCommand::scheme) {
    return {"not a " + std::string(LinkCommand::scheme) + ":// link"};
  }
  // Derives the host as the parser does, so "quorel:mic" is reported as having no command.
  const std::string host = u->has_authority() ? text::lowercased(u->host()) : std::string();
  if (host.empty()) return {"no command after " + std::string(LinkCommand::scheme) + "://; " + commandList()};
  const LinkForm* form = find(host);
  if (form == nullptr) {
    std::string message = "unknown command " + inQuotes(host);
    const auto names = hosts();
    // Compares with the main names only, so a misspelt alias can be answered with a main name.
    if (auto near = text::similarNames(host, names, 1); !near.empty()) message += " (did you mean " + inQuotes(near[0]) + "?)";
    return {message + "; " + commandList()};
  }

  std::vector<std::string> problems;
  std::map<std::string, std::string, std::less<>> values;  // by lower-case name; the last one counts
  std::vector<std::string> unknown;
  // Views into the constant table, so they outlive this call.
  std::vector<std::string_view> names;
  for (const LinkParameter& p : form->parameters) names.push_back(p.name);
  for (auto& [name, value] : url::queryItems(*u)) {
    std::string key = text::lowercased(name);
    const bool known = std::ranges::find(names, key) != names.end();
    // Reported once per name in any case: foo=1&FOO=2 gives one message, with the spelling "foo"
    // that came first.
    if (!known && std::ranges::find(unknown, key) == unknown.end()) {
      unknown.push_back(key);
      problems.push_back("unknown parameter " + inQuotes(name) + ", accepted: " + joined(names));
    }
    // Must come last, because the key is moved away here. Unknown names are stored too, but the
    // lookups below use the form's own names and pass over them.
    values.insert_or_assign(std::move(key), std::move(value));
  }
  if (!form->needsOneOf.empty()) {
    // Given: present, and for a name or device also not empty (an empty value of another kind is
    // reported as a value it does not take, below).
    const bool given = std::ranges::any_of(form->needsOneOf, [&](std::string_view name) {
      // For profile?name= the name counts as missing. For volume?value= the value counts as given,
      // and the loop over the parameters then reports that "" is not accepted, so one mistake
      // gives one message.
      auto it = values.find(name);
      const auto p = std::ranges::find(form->parameters, name, &LinkParameter::name);
      return it != values.end() && (p->kind != LinkParameter::Kind::text || !it->second.empty());
    });
    if (!given) {
      const auto needed = std::ranges::find(form->parameters, form->needsOneOf.front(), &LinkParameter::name);
      problems.push_back("missing parameter " + std::string(needed->name) + " (" + std::string(needed->values) + ")");
    }
  }
  // Goes in the form's order, not the link's, and tests only the last value of a repeated name. An
  // absent parameter is no problem here; needed ones were dealt with above.
  for (const LinkParameter& p : form->parameters) {
    auto it = values.find(p.name);
    if (it == values.end() || takes(p, it->second)) continue;
    problems.push_back(std::string(p.name) + "=" + inQuotes(it->second) + " is not accepted; accepted: " + accepted(p));
  }
  return problems;
}

// Writes one row per parameter. The link, aliases and command appear in a form's first row only
// and stay blank below it. Cells are not escaped, so the table's texts must not contain "|", which
// would start a new column.
std::string LinkForm::markdownTable() {
  std::string out = "| link (after `quorel://`) | also | parameter | values | when missing | command |\n"
                    "|---|---|---|---|---|---|\n";
  auto code = [](std::string_view text) { return "`" + std::string(text) + "`"; };
  for (const LinkForm& f : forms) {
    bool first = true;
    for (const LinkParameter& p : f.parameters) {
      std::string aliases;
      for (std::string_view a : f.aliases) aliases += (aliases.empty() ? "" : ", ") + code(a);
      out += "| " + (first ? code(f.url) : std::string()) + " | " + (first ? aliases : std::string()) + " | " +
             code(p.name) + " | " + accepted(p) + " | " + std::string(p.missing) + " | " +
             (first ? code(f.becomes) + "<br>" + std::string(f.summary) : std::string()) + " |\n";
      first = false;
    }
  }
  return out;
}

std::string LinkForm::helpText() {
  std::string out = "Link commands, quorel://FORM (names and words in any case):\n";
  for (const LinkForm& f : forms) {
    out += "\n  " + std::string(f.url);
    if (!f.aliases.empty()) out += " (also " + joined(f.aliases) + ")";
    out += ": " + std::string(f.becomes) + "\n";
    // The summary in lines of at most helpColumns, after an indent of six.
    std::string line;
    // Works on whole words, so runs of spaces in a summary do not matter.
    for (std::string_view word : text::words(f.summary)) {
      // The comma keeps both actions under the one condition. The 1 is the space before the word:
      // at 85 characters a word of 4 makes 90 and fits, a word of 5 makes 91 and starts a new
      // line. A word longer than the limit gets a line of its own, uncut.
      if (!line.empty() && line.size() + 1 + word.size() > helpColumns) out += "      " + line + "\n", line.clear();
      line += (line.empty() ? "" : " ") + std::string(word);
    }
    // The loop writes a line only when the next word does not fit, so the last one is still
    // waiting here.
    if (!line.empty()) out += "      " + line + "\n";
    for (const LinkParameter& p : f.parameters) {
      std::string name(p.name);
      // Pads to eight columns and never cuts: "app" gets five spaces, "minutes" one. A name of
      // eight or more characters would run into the text after it, so a longer one needs a wider
      // column.
      name.resize(std::max<std::size_t>(name.size(), 8), ' ');
      out += "      " + name + accepted(p) + "; missing: " + std::string(p.missing) + "\n";
    }
  }
  return out;
}

namespace {

// Text for roff: backslashes escaped, hyphens as minus signs, no control word at a line start.
std::string roff(std::string_view text) {
  std::string out;
  // Goes byte by byte. The bytes of a UTF-8 character such as the dash in "0–200" equal neither of
  // the two escaped characters, so they pass unchanged.
  for (char c : text) {
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  // A leading "." or "'" would be read as a request and its line lost; "\&" prints nothing but
  // moves it off the line start. Only the first character is tested, so the text should be a
  // single line.
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

}  // namespace

std::string LinkForm::manPage(std::string_view version) {
  std::string out = ".TH QUOREL\\-LINKS 7 \"\" \"quorel " + roff(version) + "\" \"Quorel\"\n";
  // The fixed parts are already roff and must not go through `roff`, which would escape their
  // backslashes and print font changes as text. Texts from the table do go through it.
  out += ".SH NAME\nquorel\\-links \\- the quorel:// link commands of the Quorel mixer\n";
  out += ".SH SYNOPSIS\n.B quorel://\\fICOMMAND\\fP?\\fIPARAMETER\\fP=\\fIVALUE\\fP&...\n";
  out += ".SH DESCRIPTION\nA link command is one request to the mixer written as a URL. The widget's links are "
         "such URLs; \\fBquorel open\\fP carries them out in the running mixer, \\fBquorel link\\fP shows the "
         "command a link becomes, and the remote interface takes the same text after quorel://. The scheme, the "
         "command, the parameter names and the words (on, off, default, auto) are read in any case; "
         "application ids, device and profile names keep theirs. Values are percent\\-encoded as in any URL "
         "query (a + stays a +). When a name is given twice, the last one counts. A link that is no command "
         "does nothing; \\fBquorel open\\fP and \\fBquorel link\\fP say what is wrong with it.\n";
  out += ".SH COMMANDS\n";
  for (const LinkForm& f : forms) {
    // ".TP" takes the next line as the tag and the one after as the indented text, so the line
    // breaks matter here.
    out += ".TP\n.B " + roff(f.url) + "\n" + roff(f.summary) + "\n";
    if (!f.aliases.empty()) out += "Also written " + roff(joined(f.aliases, " or ")) + ".\n";
    out += "It becomes \\fB" + roff(f.becomes) + "\\fP.\n";
    for (const LinkParameter& p : f.parameters) {
      // ".RS" and ".RE" set the parameters one level inside their command. They must stay paired,
      // or the indent grows with each parameter.
      out += ".RS\n.TP\n.B " + roff(p.name) + "\n" + roff(accepted(p)) + ". Missing: " + roff(p.missing) + ".\n.RE\n";
    }
  }
  // ".nf" keeps each example on a line of its own; ".fi" after the loop turns filling on again for
  // the section that follows.
  out += ".SH EXAMPLES\n.nf\n";
  for (std::string_view example : {"quorel open 'quorel://volume?app=org.example.Radio&value=50'",
                                   "quorel open 'quorel://down?app=org.example.Radio&by=5'",
                                   "quorel open 'quorel://default-output?device=alsa_output.usb-headset'",
                                   "quorel link 'quorel://sleep?minutes=45'"}) {
    // Escaped so that the hyphens in the hosts and device names come out as plain minus signs and
    // the commands can be copied.
    out += roff(example) + "\n";
  }
  out += ".fi\n.SH SEE ALSO\n.BR quorel (1),\n.BR quorel\\-link (1),\n.BR quorel\\-open (1)\n";
  return out;
}

}  // namespace quorel
