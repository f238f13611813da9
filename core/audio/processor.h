// The per-stream processor (`Processor`): headphone correction, the stream's ten-band equaliser and
// the system equaliser, then balance, mono fold-down, gain and mute, automatic level control and a
// stereo-linked limiter whose ceiling can follow the programme (spike guard), with meters.
//
//   Processor p(48000);
//   p.settings = Processor::Settings{.gain = 0.25f};       // -12 dB, reached with a 10 ms time constant
//   p.setEQ(EQ::presets[1].gains);                           // "Bass boost"
//   p.setCorrection(HeadphoneCorrection::parse("K371", "Filter 1: ON PK Fc 100 Hz Gain -3 dB Q 1"));
//   std::vector<float> left(512, 1.0f), right(512, 1.0f);
//   p.process(left.data(), right.data(), 512);              // in place
//   p.peakLeft()                                             // -> the largest |left[i]| just written
//   Processor(48000).process(l, r, n) with every |sample| <= 0.98  // -> samples unchanged, reduction() 1
//
// All arithmetic is single precision. `process` is real-time safe: noexcept, allocates nothing, takes
// no lock; it runs with denormals flushed to zero (restored on return), so a signal decaying into
// silence costs no more than a loud one. The per-sample work picks an SIMD path for the running
// CPU (AVX-512, AVX2 or SSE2) at run time; every path gives exactly the output bits of the
// straightforward per-frame form (each active section in turn, frame by frame), which the
// library's tests keep as the reference.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/audio/biquad.h"
#include "core/audio/headphone_correction.h"

namespace quorel {

namespace detail {
struct ProcessorAccess;
}

class Processor {
 public:
  // The per-stream switches and linear gain. Equal when all seven fields are equal (floats compared
  // numerically).
  struct Settings {
    float gain = 1;           // linear; 1 is unity; negative or NaN counts as 0; +inf as the largest float
    bool muted = false;       // fade to silence (10 ms time constant)
    float balance = 0;        // -1 fully left … +1 fully right; clamped; NaN is centred
    bool mono = false;        // fold both channels to their average
    bool autoLevel = false;   // automatic level control
    bool spikeGuard = false;  // limiter ceiling follows the long-term output level
    // The linear gain the input already had before the processor (a stream's own volume). The
    // automatic level measures the input divided by it, so that it does not undo that gain: a
    // quieter stream still comes out quieter. 0, negative or NaN: the level does not adapt.
    float inputGain = 1;

    friend bool operator==(const Settings&, const Settings&) = default;
  };

  static constexpr float autoTarget = 0.12f;                    // target RMS of the automatic level
  static constexpr ClosedRange<float> autoRange{0.25f, 4.0f};   // bounds of the automatic gain
  static constexpr float gate = 0.002f;                          // RMS below which levels do not adapt
  static constexpr float spikeHeadroom = 4;                      // spike ceiling / long-term RMS
  static constexpr float spikeFloorCeiling = 0.25f;              // spike ceiling for long-term RMS < 0.01
  static constexpr float ceiling = 0.98f;                        // limiter ceiling
  static constexpr std::size_t packedCorrectionSize = 2 + 4 * HeadphoneCorrection::maxFilters;  // 50
  // The most sections one buffer runs through: the correction's, then both equalisers' bands.
  static constexpr std::size_t maxSections = HeadphoneCorrection::maxFilters + 2 * EQ::bandCount;  // 32

  // A processor at `sampleRate` Hz (stored in single precision) in its initial state: flat, no
  // correction, unity gains, meters at rest (peaks 0, reduction 1).
  explicit Processor(double sampleRate) noexcept;

  // Read and assign between `process` calls; read once at the start of each `process`.
  Settings settings;

  float sampleRate() const noexcept { return sampleRate_; }

  // The stream's equaliser from band gains in dB (band 0 = 32 Hz). Gains are clamped to −12 … 12;
  // extra gains past the tenth are ignored; bands past a shorter list keep their coefficients.
  // The chain is applied only while some band designed by the last call is not flat, so ten zeros
  // or an empty list switch it off (an empty list leaves the coefficients alone). Filter states
  // are kept. Allocates nothing.
  void setEQ(std::span<const float> gains) noexcept;
  void setEQ(const std::vector<float>& gains) noexcept { setEQ(std::span<const float>(gains)); }
  // The same for the system equaliser.
  void setSystemEQ(std::span<const float> gains) noexcept;
  void setSystemEQ(const std::vector<float>& gains) noexcept { setSystemEQ(std::span<const float>(gains)); }

  // The headphone correction; nothing switches it off. Same as setCorrection(pack(correction)).
  void setCorrection(const std::optional<HeadphoneCorrection>& correction) noexcept;
  // The correction from the packed layout (see `pack`). Fewer than 2 values, a filter count of 0
  // or less, or a count that is not a finite number in the range of a 32-bit signed integer
  // switch the correction off. At most min(count, (size − 2) / 4, 12) filters are read; a positive
  // or NaN preamp counts as 0 dB, Q below 0.1 (or NaN) is raised to 0.1, and filters that design
  // to a flat section (0 dB gain, at or above 0.45 × sampleRate) are dropped, the next one taking
  // their slot. Filter states are kept. Allocates nothing.
  void setCorrection(std::span<const float> values) noexcept;

  // The packed layout: [n, preamp dB, then per filter: kind code (0 peaking, 1 low shelf,
  // 2 high shelf), frequency Hz, gain dB, Q]; n counts all filters, even past 12; nothing is
  // clamped. Nothing packs to {0, 0}. Allocates the result.
  static std::vector<float> pack(const std::optional<HeadphoneCorrection>& correction);

  // Takes over the running state of `other` (the gain smoothing, the input and long-term levels,
  // the automatic gain, the limiter), not its filters, so that a processor designed anew carries
  // on where `other` left off. Allocates nothing.
  void continueFrom(const Processor& other) noexcept;

  // Processes one buffer in place: `left` and `right` hold at least `frames` samples each.
  // `frames` <= 0 changes nothing. Never writes a sample whose magnitude exceeds the buffer's
  // limiter ceiling, nor NaN: non-finite intermediate values (a NaN or infinite input sample, an
  // overflow) are silenced, and a detector or filter state that would not stay finite is reset,
  // so the stream recovers at the next buffer. Finite input is processed exactly as described in
  // processor.cc. Allocates nothing, takes no lock.
  void process(float* left, float* right, std::int64_t frames) noexcept;

  // Meters of the last buffer.
  float peakLeft() const noexcept { return peakLeft_; }    // largest |left output|
  float peakRight() const noexcept { return peakRight_; }  // largest |right output|
  float reduction() const noexcept { return reduction_; }  // smallest limiter gain (1: no limiting)
  float currentAutoGain() const noexcept { return autoGain_; }

 private:
  friend struct detail::ProcessorAccess;

  float sampleRate_;
  std::array<Biquad, EQ::bandCount> bands_{};
  bool eqOn_ = false;
  std::array<Biquad, EQ::bandCount> system_{};
  bool systemOn_ = false;
  std::array<Biquad, HeadphoneCorrection::maxFilters> correction_{};
  int correctionCount_ = 0;
  float correctionGain_ = 1;
  float smoothedGain_ = 1;
  float gainStep_;
  float level_ = 0;
  float autoGain_ = 1;
  float longLevel_ = 0;
  float limit_ = 1;
  float limitRelease_;
  float peakLeft_ = 0;
  float peakRight_ = 0;
  float reduction_ = 1;
  // The one-pole smoothings that run once per buffer, each with its time constant τ.
  enum class Smoothing : std::size_t {
    level,      // input level, 0.4 s
    autoFall,   // automatic gain going down, 0.3 s
    autoRise,   // automatic gain going up, 2.5 s
    longLevel,  // long-term output level (spike guard), 3 s
  };
  static constexpr std::size_t smoothingCount = 4;
  static constexpr std::array<float, smoothingCount> smoothingSeconds{0.4f, 0.3f, 2.5f, 3.0f};
  // Per-buffer coefficients 1 − e^(−T/τ) per smoothing and the buffer length each was computed
  // for; coefficientFrames_ is the length of the current buffer.
  std::int64_t coefficientFrames_ = 0;
  std::array<std::int64_t, smoothingCount> cachedFrames_{};
  std::array<float, smoothingCount> coefficients_{};
};

}  // namespace quorel
