// The response curve of an equaliser setting as the window draws it: the gain in dB of the ten
// sections the core designs for the band gains (EQ::setBand), at frequencies spaced evenly on a
// logarithmic axis from 20 Hz to 20 kHz.
//
//   EqCurve::response(EQ::flat, 1000)                        // -> 0 dB
//   std::array<float, EQ::bandCount> g{}; g[5] = 6;          // +6 dB in the 1 kHz band
//   EqCurve::response(g, 1000)                               // -> about 6 dB
//   EqCurve::points(g, 64)                                   // -> 64 {frequency, dB}, 20 Hz first
#pragma once

#include <array>
#include <vector>

#include "core/audio/biquad.h"

namespace quorel::EqCurve {

// The rate the curve is designed at (the sections depend on it only near the top of the range).
inline constexpr float sampleRate = 48000;
inline constexpr double lowest = 20;     // Hz, the curve's first point
inline constexpr double highest = 20000; // Hz, its last

struct Point {
  double frequency;  // Hz
  double gainDB;
};

// The gain of the ten sections designed from `gains` at `frequency` (Hz). Never fails.
[[nodiscard]] double response(const std::array<float, EQ::bandCount>& gains, double frequency);

// `count` points from `lowest` to `highest` (both included; fewer than 2 gives an empty list).
// O(count × bandCount).
[[nodiscard]] std::vector<Point> points(const std::array<float, EQ::bandCount>& gains, int count);

}  // namespace quorel::EqCurve
