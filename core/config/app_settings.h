// `AppSettings`: the settings of one application in the configuration document, and the one
// rule that turns a volume percent into a linear gain.
//
//   AppSettings::gain(50)         // -> 0.25 (square law: 100 is unity, 200 is 4, about +12 dB)
//   AppSettings::clampVolume(350) // -> 200
//   AppSettings s;                // volume 100, preset "Flat", ten zero gains
//   s.isNeutral()                 // -> true
//   json::decode<AppSettings>(R"({"volume":350,"eq":[1,2]})")
//                                 // -> volume 350 (not clamped), eq ten zeros (not ten numbers)
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/audio/biquad.h"
#include "core/config/plugin_preset.h"
#include "core/json/json_fwd.h"

namespace quorel {

struct AppSettings {
  std::int64_t volume = 100;  // percent: 100 is unity; 0 to maxVolume is the meaningful range
  bool muted = false;
  std::optional<std::string> outputUID;     // output device chosen for the application
  std::vector<std::string> alsoOutputUIDs;  // further devices that also play it
  float balance = 0;                        // -1 left … +1 right
  bool mono = false;
  std::string eqPreset = "Flat";        // name of the equaliser preset last chosen
  std::array<float, EQ::bandCount> eq = EQ::flat;  // equaliser gains in dB, 32 Hz … 16 kHz
  bool autoLevel = false;
  bool spikeGuard = false;
  std::optional<PluginPreset> plugin;
  std::optional<std::uint32_t> airPlaySpeaker;

  static constexpr std::int64_t maxVolume = 200;
  // The volume that leaves the level as it is; above it the application is boosted.
  static constexpr std::int64_t unityVolume = 100;

  // `v` clamped to 0 … maxVolume. Total, constant time.
  static constexpr std::int64_t clampVolume(std::int64_t v) { return v < 0 ? 0 : v > maxVolume ? maxVolume : v; }

  // The linear gain of a volume percent: c = clampVolume(p) / 100, squared, in single precision.
  // 100 gives 1, 50 gives 0.25, 200 (and above) 4, 0 and below 0. Total, noexcept, no allocation.
  static constexpr float gain(std::int64_t percent) noexcept {
    float g = static_cast<float>(clampVolume(percent)) / 100.0f;
    return g * g;
  }

  // True when these settings change nothing: volume 100, not muted, balance 0 (NaN is not),
  // no mono, automatic level or spike guard, every equaliser gain 0, no plug-in and no AirPlay
  // speaker. The output devices and the preset name are not looked at.
  bool isNeutral() const;

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// JSON: every key in field order, absent optionals left out. Reading is tolerant: a missing or
// null key takes the default; an "eq" array that does not hold exactly 10 numbers reads as ten
// zeros; values are not clamped. A value of the wrong kind fails with its path.
template <>
struct json::Codec<AppSettings> {
  [[nodiscard]] static json::Result<AppSettings> read(const json::Node& node);
  static void write(json::Value& out, const AppSettings& settings);
};

}  // namespace quorel
