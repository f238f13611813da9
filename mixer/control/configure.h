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
// The access token is never set this way (the token request makes one from the secure source).
#pragma once

#include <expected>
#include <string>
#include <variant>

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
using Change = std::variant<AppChange, RuleChange, OptionsChange, ProfileChange>;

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
// an unknown preset, profile or headphone-less rule, a rename onto an existing name. On failure
// the configuration is untouched. Allocates; linear in the configuration's size.
[[nodiscard]] std::expected<std::string, std::string> apply(Config& config, const Change& change);

}  // namespace quorel::Configure
