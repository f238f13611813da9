// The configuration reference: every field of the configuration document with what it means on
// Linux, its range, default and an example, the one source of the quorel-config(5) man page and
// the README's "Configuration reference" (`quorel config reference` prints both forms); and the
// fields that a document sets but nothing on Linux uses.
//
//   ConfigReference::fields[0]                  // -> {Section::top, "apps", "settings per application …", …}
//   ConfigReference::find(ConfigReference::Section::app, "eqPreset")->used   // -> true
//   Config c; c.pinMic = true;
//   ConfigReference::unused(c)                  // -> {"pinMic"}
//   ConfigReference::manPage()                  // -> ".TH QUOREL-CONFIG 5 …"
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.h"

namespace quorel::ConfigReference {

// Where a field lives in the document.
enum class Section {
  top,      // the document's object
  app,      // an application's settings: "apps": {KEY: {…}}, also inside each profile
  quiet,    // "quiet": {…}
  profile,  // an element of "profiles"
  rule,     // an element of "rules"
};

struct Field {
  Section section;
  std::string_view key;          // the JSON key
  std::string_view meaning;      // what it does on Linux (for unused fields: that it is kept)
  std::string_view range;        // the values taken
  std::string_view defaultValue; // when missing or null
  std::string_view example;      // a JSON value
  bool used = true;              // false: kept and written back, but nothing on Linux reads it
};

extern const std::array<Field, 44> fields;

// The field of a section with that key, or nullptr.
[[nodiscard]] const Field* find(Section section, std::string_view key);

// The title of a section: "Top level", "Per application (apps.KEY, profiles[].apps.KEY)", …
[[nodiscard]] std::string_view title(Section section);

// The fields that `config` sets (a value other than the default) and nothing on Linux uses, in
// reference order, each once: "swipe", "pinned", "pinMic", "plugin (apps["org.a"], …)",
// "airPlaySpeaker (…)". Profiles count too. Empty when there are none.
[[nodiscard]] std::vector<std::string> unused(const Config& config);

// The reference as a man page (roff), quorel-config(5).
[[nodiscard]] std::string manPage();
// The reference as Markdown tables, one per section, for the README.
[[nodiscard]] std::string markdown();

}  // namespace quorel::ConfigReference
