// The lines the panel sends to the mixer's control socket beyond the link and status requests of
// ControlProtocol, and the reading of what the mixer sends back on a subscribed connection.
//
//   PanelRequests::subscribe(true)                      // -> {"subscribe":{"levels":true}}
//   AppSettings s; s.mono = true;
//   PanelRequests::configureApp("org.example.Radio", s, {AppField::mono})
//       // -> {"configure":{"app":"org.example.Radio","settings":{"mono":true}}}
//   PanelRequests::importCorrection("My HD 600", "Filter 1: ON PK Fc 1000 Hz Gain -3 dB Q 1", "usb-dac")
//       // -> {"configure":{"correction":{"import":{"name":"My HD 600","text":"Filter 1: …"}},"device":"usb-dac"}}
//   PanelRequests::read(R"({"levels":{"org.example.Radio":0.42}})")
//       // -> PanelRequests::Levels{{"org.example.Radio", 0.42f}}
//   PanelRequests::read(R"({"ok":false,"error":"unknown application: x"})")
//       // -> PanelRequests::Answer{.ok = false, .error = "unknown application: x"}
//
// Fields are named by the configuration's own codecs (AppSettings, DeviceRule, Config), so a
// field the panel writes is always one the mixer's configuration reads.
#pragma once

#include <expected>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/config/config.h"
#include "core/json/json.h"
#include "mixer/status.h"

namespace quorel::PanelRequests {

// The application settings a panel changes through {"configure":{"app":…}}; each names one key of
// AppSettings' JSON form.
enum class AppField { eq, eqPreset, balance, mono, autoLevel, spikeGuard };
// The top-level configuration fields a panel changes through {"configure":{"config":…}}.
enum class ConfigField { quiet, quietForced, ducking, duckLevel, systemEQ, systemEQPreset, hearing, remote };

// The JSON key of a field, as the configuration document writes it.
[[nodiscard]] std::string_view key(AppField field);
[[nodiscard]] std::string_view key(ConfigField field);

// {"subscribe":{"levels":on}}: status pushes on every change, and level pushes while `levels`.
[[nodiscard]] std::string subscribe(bool levels);

// {"configure":{"app":key,"settings":{…}}} with the listed fields of `settings` only.
[[nodiscard]] std::string configureApp(std::string_view key, const AppSettings& settings,
                                       std::initializer_list<AppField> fields);
// {"configure":{"app":key,"reset":true}}: the application's settings back to neutral.
[[nodiscard]] std::string resetApp(std::string_view key);
// {"configure":{"device":node,"rule":{…}}}, or "rule":null to remove the device's rule.
[[nodiscard]] std::string configureDevice(std::string_view node, const std::optional<DeviceRule>& rule);
// {"configure":{"config":{…}}} with the listed fields of `config` only.
[[nodiscard]] std::string configureConfig(const Config& config, std::initializer_list<ConfigField> fields);
// {"configure":{"profile":{"save":name}}}, {"rename":[old,new]}, {"delete":name}.
[[nodiscard]] std::string saveProfile(std::string_view name);
[[nodiscard]] std::string renameProfile(std::string_view from, std::string_view to);
[[nodiscard]] std::string deleteProfile(std::string_view name);
// {"configure":{"correction":{"import":{"name":…,"text":…}},"device":node}}: the mixer reads the
// parametric text, keeps it under `name` and, with a node, makes it that output's correction
// (Configure::CorrectionChange); without a node ("") it is only kept.
[[nodiscard]] std::string importCorrection(std::string_view name, std::string_view text, std::string_view node);
// {"configure":{"correction":{"remove":name}}}: deletes an imported correction.
[[nodiscard]] std::string removeCorrection(std::string_view name);
// {"output":{"device":node,"volume":percent}} / {"output":{"device":node,"muted":b}}: an output's
// own volume (0 … 100, the cubic scale desktop sliders show) or mute.
[[nodiscard]] std::string outputVolume(std::string_view node, std::int64_t percent);
[[nodiscard]] std::string outputMute(std::string_view node, bool muted);

// What arrives on a subscribed connection.
struct StatusPush {
  MixerStatus status;
};
struct Levels {
  std::map<std::string, float, std::less<>> peaks;  // linear peak 0 … 1 per application key
  friend bool operator==(const Levels&, const Levels&) = default;
};
struct Answer {
  bool ok = false;
  std::string error;                  // when !ok
  std::optional<MixerStatus> status;  // the answer to a subscription or a status request
  json::Value fields;                 // the whole answer object ("message", "token", …)
};
using Incoming = std::variant<StatusPush, Levels, Answer>;

// Reads one line. A status is decoded strictly by its codec; a push of levels keeps only finite
// peaks, clamped to 0 … 1. The error names what is wrong with a line that is none of the three
// (not JSON, no known key, a value of the wrong kind with its path).
[[nodiscard]] std::expected<Incoming, std::string> read(std::string_view line);

}  // namespace quorel::PanelRequests
