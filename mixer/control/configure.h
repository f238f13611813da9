// Changes of the configuration asked for over the control socket: everything a person sets that is
// not a link command (an application's equaliser and switches, device rules, the system-wide
// switches, profiles). The window and the command-line tool send these; the mixer resolves the
// names, applies the change to its configuration and saves it as after a link.
//
//   auto change = Configure::read(json::parse(R"({"app":"org.example.Radio","settings":{"mono":true}})").value());
//   // -> Configure::AppChange{.key = "org.example.Radio", .fields = {"mono": true}}
//   Config c;
//   Configure::apply(c, *change)              // -> "org.example.Radio: settings changed"
//   c.settings("org.example.Radio").mono      // -> true
//   Configure::apply(c, Configure::OptionsChange{{{"duckLevel", "loud"}}})
//       // -> unexpected "config.duckLevel: expected an integer, got a string"
//
// Requests (the value of the "configure" key of a control request line):
//   {"app": KEY, "settings": {…}}    merges those fields of the application's settings (the
//                                    configuration's "apps" entries: volume, muted, eq, eqPreset,
//                                    balance, mono, autoLevel, spikeGuard, outputUID, …); "eqPreset"
//                                    without "eq" selects the preset's gains
//   {"app": KEY, "reset": true}      neutral settings (the chosen output is kept)
//   {"device": NAME, "rule": {…}}    the device's rule ("maxVolume", "profile", "headphone": a model
//                                    of the table, or "" for no correction); null or {} removes it
//   {"device": NAME, "rule": {…}, "merge": true}
//                                    only the fields given change (null removes one); a rule that
//                                    is left empty is removed
//   {"config": {…}}                  top-level fields: quiet, quietForced, ducking, duckLevel,
//                                    systemEQ, systemEQPreset, hearing, remote, keyMode, keyStep,
//                                    remember, softwareVolumes, softwareMuted; quiet's "start" and
//                                    "end" as minutes or "HH:MM" ("22:30")
//   {"profile": {"save": NAME}} | {"profile": {"rename": [OLD, NEW]}} | {"profile": {"delete": NAME}}
//   {"correction": {"import": {"name": NAME, "text": TEXT}}, "device": DEVICE}
//                                    stores the correction read from parametric-equaliser text
//                                    under NAME (replacing the imported one of that name, any
//                                    case); with "device", that device's rule then names it
//   {"correction": {"remove": NAME}} deletes an imported correction (rules naming it stay, and
//                                    apply nothing until it is imported again)
// The access token is never set this way (the token request makes one from the secure source).
//
// Imported corrections live beside the configuration, one file each (the service stores them);
// here are the checks an import passes and the names they are found by:
//   Configure::importedCorrection({.name = " My HD 600 ", .text = "Filter 1: ON PK Fc 1000 Hz Gain -3 dB Q 1"}, {})
//       // -> HeadphoneCorrection{"My HD 600", 0, {peaking 1000 Hz -3 dB Q 1}}
//   Configure::importedCorrection({.name = "Sennheiser HD 600", .text = …}, {})
//       // -> unexpected "\"Sennheiser HD 600\" is a model of the built-in table; …"
// A built-in model's name (in any case) is refused, so that a name always means one correction:
// in a rule, in the status and in the panel's list, where both kinds are offered together.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/audio/headphone_correction.h"
#include "core/config/config.h"
#include "core/json/json.h"

namespace quorel::Configure {

struct AppChange {
  std::string key;     // as named; the mixer resolves it to an application key first
  json::Value fields;  // an object of AppSettings fields (empty when resetting)
  bool reset = false;
  friend bool operator==(const AppChange&, const AppChange&) = default;
};
struct RuleChange {
  std::string device;  // as named; the mixer resolves it to a device's node.name first
  std::string deviceName;  // the device's description, filled in by the mixer
  json::Value rule;    // an object of DeviceRule fields, or null to remove
  bool merge = false;  // the fields go over the present rule (null removes one) instead of replacing it
  friend bool operator==(const RuleChange&, const RuleChange&) = default;
};
struct OptionsChange {
  json::Value fields;  // an object of top-level Config fields
  friend bool operator==(const OptionsChange&, const OptionsChange&) = default;
};
struct ProfileChange {
  enum class Kind { save, rename, remove };
  Kind kind = Kind::save;
  std::string name;
  std::string newName;  // for rename
  friend bool operator==(const ProfileChange&, const ProfileChange&) = default;
};
struct CorrectionChange {
  enum class Kind { import, remove };
  // The longest parametric text taken (a published correction is about 1 KiB): its JSON string,
  // even with every line break escaped, fits a control request line with room to spare.
  static constexpr std::size_t maxTextBytes = 16 * 1024;
  static constexpr std::size_t maxNameBytes = 100;
  // The most imported corrections kept (the status lists them all).
  static constexpr std::size_t maxImported = 100;

  Kind kind = Kind::import;
  std::string name;
  std::string text;                   // import: the parametric text
  std::optional<std::string> device;  // import: the output whose rule then names it, as named
  friend bool operator==(const CorrectionChange&, const CorrectionChange&) = default;
};
using Change = std::variant<AppChange, RuleChange, OptionsChange, ProfileChange, CorrectionChange>;

// Reads the value of a request's "configure" key. The error names the path and what is accepted.
[[nodiscard]] json::Result<Change> read(const json::Node& node);
// The value of a "configure" key for `change` (what `read` reads back).
[[nodiscard]] json::Value write(const Change& change);

// The saved profile that `name` names, exactly or else in any case (text::matchingNames), by its
// saved name. The error says so with the near names or the saved ones (text::unknownName):
// "unknown profile: nigth — did you mean \"Night\"?".
[[nodiscard]] std::expected<std::string, std::string> profileNamed(const Config& config, std::string_view name);

// Applies a change whose names are resolved (an application key, a device's node.name).
// Gives a one-line message for the user, or the reason nothing changed: a field that is not
// settable, a value of the wrong kind (with its path), an equaliser list that is not ten numbers,
// an unknown preset, profile or headphone model (a rule's "headphone" names a built-in model or
// one of `imported`, exactly or in any case, and is stored as that one's name), a rename onto an
// existing name. A CorrectionChange is not the configuration's (the mixer stores it) and is
// refused here. On failure the configuration is untouched. Allocates; linear in the
// configuration's size.
[[nodiscard]] std::expected<std::string, std::string> apply(Config& config, const Change& change,
                                                            std::span<const HeadphoneCorrection> imported = {});

// Why `name` cannot name an imported correction, or nothing: it is empty or only white space,
// longer than CorrectionChange::maxNameBytes, holds a control character or is not UTF-8, is
// "auto" or "none" (the words `quorel correction` takes for a guess and for no correction), or is
// a built-in model's name in any case. Checked on the name as given (the caller trims).
[[nodiscard]] std::optional<std::string> badCorrectionName(std::string_view name);

// The names of `imported`, in order (views into it).
[[nodiscard]] std::vector<std::string_view> importedNames(std::span<const HeadphoneCorrection> imported);
// The imported correction that `name` names: exactly, else in any case (text::matchingNames);
// nothing when none or several do.
[[nodiscard]] std::optional<std::size_t> findImported(std::span<const HeadphoneCorrection> imported,
                                                      std::string_view name);
// The refusal for a name no imported correction has, with the near names or all of them
// (text::unknownName): "unknown imported correction: My HD 60 — did you mean \"My HD 600\"?".
[[nodiscard]] std::string unknownImported(std::span<const HeadphoneCorrection> imported, std::string_view name);

// The correction an import stores: `change.text` read by HeadphoneCorrection::parse under the
// trimmed name. Refused, with the way out: a bad name (badCorrectionName), a text over
// CorrectionChange::maxTextBytes, a text without a usable filter line (the expected line shown),
// a value the JSON form cannot hold, or a new name when CorrectionChange::maxImported are kept
// already (one replacing a correction of `imported` is fine). Allocates; O(text + imported).
[[nodiscard]] std::expected<HeadphoneCorrection, std::string> importedCorrection(
    const CorrectionChange& change, std::span<const HeadphoneCorrection> imported);

}  // namespace quorel::Configure
