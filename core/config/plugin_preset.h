// `PluginPreset`: the effect plug-in an application's settings name, with the plug-in's saved
// state. The core only stores, compares and serialises it.
//
//   PluginPreset p{1635083896, 1684368492, 1634758764, "Delay", std::string("\x01\x02", 2)};
//   p.id()              // -> "1635083896-1684368492-1634758764"
//   json::encode(p)     // -> {"type":1635083896,"subtype":1684368492,"manufacturer":1634758764,
//                       //     "name":"Delay","state":"AQI="}
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json_fwd.h"

namespace quorel {

struct PluginPreset {
  std::uint32_t type = 0;          // component type code
  std::uint32_t subtype = 0;       // component subtype code
  std::uint32_t manufacturer = 0;  // component manufacturer code
  std::string name;                // for display, stored unchanged
  // The plug-in's saved state, opaque bytes; absent when none was saved. An empty state is
  // a state, different from none.
  std::optional<std::string> state;

  // The component's identity: the three codes in decimal joined by "-", e.g. "1-2-3". Two
  // presets of one plug-in share it whatever their names and states.
  std::string id() const;

  friend bool operator==(const PluginPreset&, const PluginPreset&) = default;
};

// JSON: {"type", "subtype", "manufacturer", "name", "state"?}. Reading is strict: the codes are
// required integers from 0 to 4294967295, "name" a required string, "state" missing, null or
// strict standard base64 with padding; unknown keys are ignored. "state" is written only when present.
template <>
struct json::Codec<PluginPreset> {
  [[nodiscard]] static json::Result<PluginPreset> read(const json::Node& node);
  static void write(json::Value& out, const PluginPreset& preset);
};

}  // namespace quorel
