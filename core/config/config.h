// The configuration document (`Config`) with its profiles (`Profile`), per-device rules
// (`DeviceRule`) and volume-key mode (`KeyMode`), and the operations that read and change it.
//
//   Config c;                                   // ducking on at 30, keyMode withOption, …
//   AppSettings s; s.volume = 50;
//   c.set(s, "com.apple.Music");                // stored: not neutral
//   c.saveProfile("  Night\n");                 // profile "Night", now the active one
//   c.set(AppSettings(), "com.apple.Music");    // neutral settings are removed
//   c.applyProfile("Night")                     // -> true; Music is back at 50
//   c.setRule(DeviceRule{"usb-1", "DAC", std::nullopt, 80, std::nullopt});
//   c.quietForced = true;
//   c.volumeCap("usb-1", 600)                   // -> 40 (the quiet-hours cap beats the rule's 80)
//
// Every text comparison here (application keys, profile names, device identifiers, software keys)
// is exact and case-sensitive, with canonically equivalent texts counting as equal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/audio/biquad.h"
#include "core/config/app_settings.h"
#include "core/json/json_fwd.h"
#include "core/safety/quiet_hours.h"
#include "core/text/text.h"

namespace quorel {

// Settings per application key. Canonically equivalent keys are one key.
using AppSettingsMap = std::map<std::string, AppSettings, text::CanonicalLess>;

// A named copy of the `apps` dictionary.
struct Profile {
  std::string name;
  AppSettingsMap apps;

  const std::string& id() const { return name; }
  friend bool operator==(const Profile&, const Profile&) = default;
};

// A rule for one output device.
struct DeviceRule {
  std::string deviceUID;                 // the device's unique identifier
  std::string deviceName;                // for display
  std::optional<std::string> profile;    // a profile to switch to
  std::optional<std::int64_t> maxVolume; // volume ceiling in percent on this device
  std::optional<std::string> headphone;  // the headphone correction to use on this device

  const std::string& id() const { return deviceUID; }
  // True when the rule asks for nothing: no profile, ceiling or headphone (the name does not count).
  bool isEmpty() const { return !profile && !maxVolume && !headphone; }
  friend bool operator==(const DeviceRule&, const DeviceRule&) = default;
};

// What the volume keys act on. Used like an enumeration: KeyMode m = KeyMode::always; switch (m).
class KeyMode {
 public:
  enum Case : std::uint8_t { off, withOption, always };
  static constexpr std::array<Case, 3> allCases{off, withOption, always};

  constexpr KeyMode(Case c = withOption) : case_(c) {}
  constexpr operator Case() const { return case_; }

  // The JSON form: "off", "withOption" or "always".
  std::string_view rawValue() const;
  // The case of a raw value, or nothing for any other text.
  [[nodiscard]] static std::optional<KeyMode> fromRawValue(std::string_view raw);
  // "Mac volume, as usual", "App in front while ⌥ is held" or "App in front (⌥ for the Mac)".
  std::string_view title() const;
  // Whether a volume-key press goes to the application in front (true) or to the system volume.
  constexpr bool controlsApp(bool optionHeld) const {
    return case_ == withOption ? optionHeld : case_ == always ? !optionHeld : false;
  }

 private:
  Case case_;
};

struct Config {
  // The largest configuration file that is read (loadConfig); a larger one is refused unread.
  // A configuration with hundreds of applications and profiles stays under 100 KiB.
  static constexpr std::size_t maxFileBytes = 1 << 20;

  AppSettingsMap apps;
  std::vector<Profile> profiles;  // in the order saved
  std::vector<DeviceRule> rules;
  std::optional<std::string> activeProfile;  // the profile last saved or applied
  bool ducking = true;
  std::int64_t duckLevel = 30;  // percent
  KeyMode keyMode = KeyMode::withOption;
  std::int64_t keyStep = 6;
  bool remember = true;  // for the application; not interpreted here
  bool swipe = true;
  QuietHours quiet;
  std::optional<bool> quietForced;  // when present, quiet hours are on (true) or off regardless of the window
  bool hearing = false;
  bool remote = false;
  std::string remoteToken;  // a secret: an empty token admits no request
  std::array<float, EQ::bandCount> systemEQ = EQ::flat;  // dB, 32 Hz … 16 kHz
  std::string systemEQPreset = "Flat";
  std::map<std::string, float, text::CanonicalLess> softwareVolumes;  // 0 … 1 per key
  std::vector<std::string> softwareMuted;
  std::vector<std::string> pinned;  // for the application; not interpreted here
  bool pinMic = false;              // for the application; not interpreted here

  friend bool operator==(const Config&, const Config&) = default;

  // ---- Queries ----

  // A copy of the application's settings, or AppSettings() when it has none.
  AppSettings settings(std::string_view key) const;
  // True when some system equaliser gain is not 0 (NaN included).
  bool hasSystemEQ() const;
  // The linear software gain of a key: 0 when muted in `softwareMuted`, 1 without a level,
  // otherwise the level clamped to 0 … 1, squared (a NaN level counts as 0).
  float softwareGain(std::string_view key) const;
  // A copy of the first rule for the device, or nothing.
  std::optional<DeviceRule> rule(std::string_view deviceUID) const;
  // `quietForced` when present, otherwise whether the quiet-hours window covers the minute.
  bool isQuiet(std::int64_t minute) const;
  // The smaller of the device rule's ceiling and the quiet-hours cap (when quiet at `minute`),
  // the only one of them, or nothing.
  std::optional<std::int64_t> volumeCap(std::string_view deviceUID, std::int64_t minute) const;

  // ---- Changes ----

  // Stores the settings under the key, or removes the key when they are neutral with no output
  // device chosen (a neutral application is represented by its absence).
  void set(const AppSettings& settings, std::string_view key);
  // Saves a copy of `apps` as the profile named `name` trimmed of white space and line breaks,
  // replacing a profile of that name in place or appending; makes it the active profile. A name
  // that is empty after trimming changes nothing.
  void saveProfile(std::string_view name);
  // Replaces `apps` by a copy of the first profile named exactly `name` and makes it the active
  // profile; false (and no change) when there is none.
  [[nodiscard]] bool applyProfile(std::string_view name);
  // Removes every profile named `name`, clears `activeProfile` if it names it and the `profile`
  // of every rule that names it (such rules stay, even empty). `apps` is not changed.
  void deleteProfile(std::string_view name);
  // Replaces the device's first rule in place, removes it when `rule` is empty, or appends a
  // non-empty rule for a new device.
  void setRule(const DeviceRule& rule);
};

// JSON of the document. Config and AppSettings read tolerantly (missing or null: the default),
// Profile and DeviceRule strictly; any value of the wrong kind fails the whole document with
// its path. Written in field order, absent optionals left out.
template <>
struct json::Codec<KeyMode> {
  [[nodiscard]] static json::Result<KeyMode> read(const json::Node& node);
  static void write(json::Value& out, KeyMode mode);
};

template <>
struct json::Codec<Profile> {
  [[nodiscard]] static json::Result<Profile> read(const json::Node& node);
  static void write(json::Value& out, const Profile& profile);
};

template <>
struct json::Codec<DeviceRule> {
  [[nodiscard]] static json::Result<DeviceRule> read(const json::Node& node);
  static void write(json::Value& out, const DeviceRule& rule);
};

template <>
struct json::Codec<Config> {
  [[nodiscard]] static json::Result<Config> read(const json::Node& node);
  static void write(json::Value& out, const Config& config);
};

}  // namespace quorel

template <>
struct std::hash<quorel::KeyMode> {
  std::size_t operator()(quorel::KeyMode mode) const noexcept {
    return std::hash<int>()(static_cast<quorel::KeyMode::Case>(mode));
  }
};
