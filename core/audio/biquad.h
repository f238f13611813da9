// Second-order filter sections (`Biquad`) and the ten-band equaliser layout with its presets (`EQ`).
//
// A `Biquad` holds five coefficients (b0, b1, b2, a1, a2; the feedback ones already divided by a0)
// shared by both channels of a stereo pair, and two state words per channel. `set` designs the
// coefficients from a shape, a frequency, a gain and a Q (the Audio EQ Cookbook's peaking and shelf
// formulas, all in single precision); `filterLeft`/`filterRight` run one sample through the section
// (transposed direct form II).
//
//   Biquad peak;
//   peak.set(Biquad::Shape::peaking, 1000, 6, 1.1f, 48000);   // +6 dB at 1 kHz
//   peak.isIdentity()                                         // -> false
//   Biquad().filterLeft(0.5f)                                 // -> 0.5 (the default passes through)
//
//   std::array<Biquad, EQ::bandCount> bands;
//   EQ::layout(bands, *EQ::preset("Bass boost"), 48000)      // -> true (some band is active)
//   EQ::preset("late night")                                  // -> nullopt (names are case-sensitive)
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace quorel {

// A closed interval [lowerBound, upperBound].
template <class T>
struct ClosedRange {
  T lowerBound;
  T upperBound;

  constexpr bool contains(T value) const { return lowerBound <= value && value <= upperBound; }
  friend constexpr bool operator==(const ClosedRange&, const ClosedRange&) = default;
};

struct Biquad {
  enum class Shape { lowShelf, peaking, highShelf };

  float b0 = 1;  // feed-forward coefficient of the current input
  float b1 = 0;  // feed-forward coefficient of the previous input
  float b2 = 0;  // feed-forward coefficient of the input before that
  float a1 = 0;  // feedback coefficients, already divided by a0
  float a2 = 0;
  float l1 = 0;  // state words of the left channel
  float l2 = 0;
  float r1 = 0;  // state words of the right channel
  float r2 = 0;

  friend constexpr bool operator==(const Biquad&, const Biquad&) = default;

  // True when the coefficients are exactly b0 = 1, b1 = b2 = a1 = a2 = 0 (state words are not
  // looked at). A NaN coefficient makes the section non-identity.
  constexpr bool isIdentity() const noexcept { return b0 == 1 && b1 == 0 && b2 == 0 && a1 == 0 && a2 == 0; }

  // Designs the coefficients; the state words are left as they are. Single precision throughout:
  //  - gainDB == 0, or a frequency not below 0.45 × sampleRate (or a NaN in that comparison):
  //    an identity section;
  //  - A = 10^(gainDB/40), w0 = 6.283185 × frequency / sampleRate, alpha = sin w0 / (2q), and the
  //    Cookbook formulas for the shape, normalised by a0 (for shelves with s = 2 √A alpha).
  // A design whose coefficients are not all finite (a NaN or infinite gain, a zero a0) also gives
  // an identity section, so that no NaN or infinity can reach the state words and stay there.
  // Never fails, allocates nothing.
  void set(Shape shape, float frequency, float gainDB, float q, float sampleRate) noexcept;

  // Makes the coefficients those of an identity section (state words unchanged).
  constexpr void setIdentity() noexcept { b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0; }

  // One sample of the left channel through the section (transposed direct form II), updating l1, l2:
  //   y = b0 x + l1;  l1 = b1 x − a1 y + l2;  l2 = b2 x − a2 y.
  float filterLeft(float x) noexcept {
    const float y = b0 * x + l1;
    l1 = b1 * x - a1 * y + l2;
    l2 = b2 * x - a2 * y;
    return y;
  }

  // The same for the right channel with r1, r2.
  float filterRight(float x) noexcept {
    const float y = b0 * x + r1;
    r1 = b1 * x - a1 * y + r2;
    r2 = b2 * x - a2 * y;
    return y;
  }
};

// The ten-band equaliser: band frequencies, gain range, presets, and how a list of band gains
// becomes ten sections.
namespace EQ {

inline constexpr int bandCount = 10;

// Centre (bands 1–8) or corner (bands 0 and 9) frequencies in Hz.
inline constexpr std::array<float, bandCount> frequencies{32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

// Band gains in dB.
inline constexpr ClosedRange<float> range{-12, 12};

inline constexpr std::array<float, bandCount> flat{};

struct Preset {
  std::string_view name;
  std::array<float, bandCount> gains;  // dB, band 0 (32 Hz) first

  friend constexpr bool operator==(const Preset&, const Preset&) = default;
};

inline constexpr std::array<Preset, 8> presets{{
    {"Flat", flat},
    {"Bass boost", {6, 5, 4, 2, 0, 0, 0, 0, 0, 0}},
    {"Bass cut", {-8, -6, -4, -2, 0, 0, 0, 0, 0, 0}},
    {"Treble boost", {0, 0, 0, 0, 0, 0, 1, 3, 5, 6}},
    {"Voice", {-6, -5, -3, -1, 1, 3, 4, 3, 1, 0}},
    {"Loudness", {5, 4, 2, 0, -1, 0, 0, 2, 4, 5}},
    {"Laptop speakers", {-4, -3, -1, 1, 2, 2, 2, 1, 0, 0}},
    {"Late night", {-5, -4, -2, 0, 1, 2, 2, 0, -2, -3}},
}};

// The gains of the first preset whose name equals `named` exactly (case-sensitive), or nothing.
[[nodiscard]] std::optional<std::array<float, bandCount>> preset(std::string_view named) noexcept;

// A band gain clamped to `range`: at or below −12 gives −12, above 12 gives 12; NaN stays NaN.
constexpr float clamped(float gainDB) noexcept {
  if (gainDB <= range.lowerBound) return range.lowerBound;
  if (gainDB > range.upperBound) return range.upperBound;
  return gainDB;
}

// Band 0 is a low shelf, band 9 a high shelf, bands 1–8 are peaking.
constexpr Biquad::Shape shape(int band) noexcept {
  if (band == 0) return Biquad::Shape::lowShelf;
  if (band == bandCount - 1) return Biquad::Shape::highShelf;
  return Biquad::Shape::peaking;
}

// Q of a band: 0.707 for the shelves, 1.1 for the peaking bands.
constexpr float q(int band) noexcept { return shape(band) == Biquad::Shape::peaking ? 1.1f : 0.707f; }

// Designs `section` as band `band` (0…9) with the clamped gain at `sampleRate`: an identity
// section when the clamped gain is 0 or the band's frequency is at or above 0.45 × sampleRate.
// A band outside 0…9 makes the section an identity section.
void setBand(Biquad& section, int band, float gainDB, float sampleRate) noexcept;

// Designs bands[i] from gains[i] for i < min(gains.size(), 10) with `setBand`; sections past the
// list keep their coefficients, gains past the tenth are ignored. Returns whether any of the
// sections designed here is not an identity section (false for an empty list, which changes
// nothing). Both equalisers of the stream processor are laid out with this. Allocates nothing.
bool layout(std::span<Biquad, bandCount> bands, std::span<const float> gains, float sampleRate) noexcept;

}  // namespace EQ

}  // namespace quorel
