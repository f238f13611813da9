// Reading and writing an equaliser gain list of the configuration document ("eq", "systemEQ"):
// an array that does not hold exactly ten numbers reads as ten zeros; an element that is not
// a number fails like any value of the wrong kind.
//
//   {"eq":[1,2]}           // -> ten zeros
//   {"eq":[20,20,…,20]}    // -> ten times 20, not clamped
//   {"eq":[1,"a"]}         // -> DecodeError{"eq[1]", "expected a number, got a string"}
#pragma once

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "core/audio/biquad.h"
#include "core/json/json.h"

namespace quorel::config::detail {

using BandGains = std::array<float, EQ::bandCount>;

// Reads `key` of `f` into `out` by the rule above (EQ::flat for a list of another length);
// missing or null keeps `out`.
inline void readBandGains(json::Fields& f, std::string_view key, BandGains& out) {
  std::vector<float> gains;
  f.tolerant(key, gains);
  if (!f.ok() || f.find(key) == nullptr || f.find(key)->is_null()) return;
  out = EQ::flat;
  if (gains.size() == out.size()) std::copy(gains.begin(), gains.end(), out.begin());
}

// The gains as a list, for writing.
inline std::vector<float> bandGainsList(const BandGains& gains) { return {gains.begin(), gains.end()}; }

}  // namespace quorel::config::detail
