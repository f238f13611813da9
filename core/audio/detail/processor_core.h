// Internals of `Processor`: the per-buffer scalar steps shared by every path, the per-frame limiter
// step, the straightforward reference form, the SIMD kernels and the denormal guard.
//
//   Processor a(48000), b(48000);
//   detail::ProcessorAccess::processReference(a, l1, r1, n);            // per frame, section by section
//   detail::ProcessorAccess::process(b, l2, r2, n, detail::SimdLevel::avx2);  // any level: same bits
#pragma once

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <span>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "core/audio/processor.h"

namespace quorel::detail {

// Instruction sets the SIMD kernels are compiled for; `bestSimdLevel` picks the best one the running
// CPU has. Every level gives the same output bits.
enum class SimdLevel { portable, avx2, avx512 };
SimdLevel bestSimdLevel() noexcept;
// Whether the running CPU can run `level`.
bool supports(SimdLevel level) noexcept;

// Sets flush-to-zero and denormals-are-zero for its lifetime and restores the caller's modes.
class FlushDenormals {
 public:
#if defined(__x86_64__) || defined(__i386__)
  FlushDenormals() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kModes); }
  ~FlushDenormals() { _mm_setcsr((_mm_getcsr() & ~kModes) | (saved_ & kModes)); }

 private:
  static constexpr unsigned kModes = 0x8040;  // FTZ | DAZ
  unsigned saved_;
#else
  FlushDenormals() noexcept = default;
#endif
  FlushDenormals(const FlushDenormals&) = delete;
  FlushDenormals& operator=(const FlushDenormals&) = delete;
};

// Everything one buffer needs besides its samples, fixed at its start.
struct BufferPlan {
  std::int64_t frames = 0;
  float count = 0;          // frames as a float
  float target = 1;         // gain that smoothedGain moves to
  float gainStep = 0;       // smoothing coefficient of the gain
  float leftGain = 1;       // balance gains
  float rightGain = 1;
  bool mono = false;
  bool autoLevel = false;
  float levelScale = 1;     // 1 / inputGain², 0 when the level does not adapt
  float ceiling = Processor::ceiling;
  float release = 0;        // limiter release coefficient
  float autoStart = 1;      // automatic gain before the first frame
  float autoStep = 0;       // its increment per frame
};

// Sums of one value per frame in 16 interleaved partial sums (frame i goes to partial i mod 16),
// combined pairwise at the end. Every path sums in this order, which SIMD lanes can follow.
inline constexpr int kStripes = 16;
inline float stripeTotal(std::array<float, kStripes> s) noexcept {
  for (int width = kStripes / 2; width >= 1; width /= 2) {
    for (int j = 0; j < width; ++j) s[j] = s[j] + s[j + width];
  }
  return s[0];
}

// What the output loop carries across frames and reports.
struct OutputState {
  float autoGain = 1;      // a: the ramping automatic gain
  float smoothedGain = 1;
  float limit = 1;
  float peakLeft = 0;
  float peakRight = 0;
  float minLimit = 1;
  std::array<float, kStripes> squares{};  // striped sums of max(outL², outR²)
};

// A non-finite value made safe for the limiter: NaN becomes 0, ±infinity the largest float.
inline float finiteOrLimit(float y) noexcept {
  if (y != y) return 0;
  return std::clamp(y, -FLT_MAX, FLT_MAX);
}

// One frame of the output loop after the gains (mono fold, gain and balance, limiter): reads the
// filtered samples from `l`, `r` and writes the output there. `g` = smoothedGain × a.
[[gnu::always_inline]] inline void limitFrame(const BufferPlan& plan, float g, float& limit, float& l,
                                              float& r) noexcept {
  float inL = l;
  float inR = r;
  if (plan.mono) inL = inR = (l + r) * 0.5f;
  float yL = g * plan.leftGain * inL;
  float yR = g * plan.rightGain * inR;
  if (!(std::fabs(yL) <= FLT_MAX) || !(std::fabs(yR) <= FLT_MAX)) [[unlikely]] {
    yL = finiteOrLimit(yL);
    yR = finiteOrLimit(yR);
  }
  const float p = std::max(std::fabs(yL), std::fabs(yR));
  limit = limit + plan.release * (1 - limit);
  if (limit * p > plan.ceiling) {
    limit = plan.ceiling / p;
    // p × (ceiling / p) can round one step above the ceiling: hold the output at the ceiling.
    l = std::clamp(yL * limit, -plan.ceiling, plan.ceiling);
    r = std::clamp(yR * limit, -plan.ceiling, plan.ceiling);
  } else {
    l = yL * limit;
    r = yR * limit;
  }
}

// Meter and level bookkeeping of one output frame.
[[gnu::always_inline]] inline void trackFrame(OutputState& st, std::int64_t i, float l, float r) noexcept {
  st.minLimit = std::min(st.minLimit, st.limit);
  st.peakLeft = std::max(st.peakLeft, std::fabs(l));
  st.peakRight = std::max(st.peakRight, std::fabs(r));
  st.squares[i & (kStripes - 1)] += std::max(l * l, r * r);
}

// SIMD kernels (processor_kernels.cc), one build per level.
// Runs the frames through `sections` in order (after multiplying by `inputGain` when `applyGain`).
void runCascade(SimdLevel level, std::span<Biquad* const> sections, bool applyGain, float inputGain, float* left,
                float* right, std::int64_t frames) noexcept;
// Striped sums of max(L², R²).
std::array<float, kStripes> sumMaxSquares(SimdLevel level, const float* left, const float* right,
                                          std::int64_t frames) noexcept;
// The output loop over all frames; with `inputSquares`, also the striped sums of max(L², R²) of
// the samples it reads.
void runOutput(SimdLevel level, const BufferPlan& plan, OutputState& state, float* left, float* right,
               std::int64_t frames, std::array<float, kStripes>* inputSquares) noexcept;

// Access to a processor's internals for the paths that process buffers.
struct ProcessorAccess {
  // The fast path at a given SIMD level (`level` must be supported by the CPU).
  static void process(Processor& p, float* left, float* right, std::int64_t frames, SimdLevel level) noexcept;
  // The straightforward form: for each frame, each active section in order; scalar.
  static void processReference(Processor& p, float* left, float* right, std::int64_t frames) noexcept;

  // Steps before the samples: target gain, balance gains, ceiling, smoothing coefficients.
  static BufferPlan begin(Processor& p, std::int64_t frames) noexcept;
  // Input level from the mean of max(L², R²) of the filtered buffer, divided by inputGain².
  static void updateLevel(Processor& p, const BufferPlan& plan, float meanSquare) noexcept;
  // Automatic gain (from the level when it is on) and its ramp over the buffer.
  static void updateAutoGain(Processor& p, BufferPlan& plan) noexcept;
  // Output level, meters, and the checks of the states of the sections the buffer ran through.
  static void finish(Processor& p, const BufferPlan& plan, const OutputState& state,
                     std::span<Biquad* const> sections) noexcept;
  // The sections the buffer runs through, in order (correction, stream and system equaliser,
  // identity sections of the equalisers left out). Returns how many were written.
  static int activeSections(Processor& p, std::array<Biquad*, Processor::maxSections>& out) noexcept;
  static bool hasCorrection(const Processor& p) noexcept { return p.correctionCount_ > 0; }
  static float correctionGain(const Processor& p) noexcept { return p.correctionGain_; }
  static int correctionCount(const Processor& p) noexcept { return p.correctionCount_; }
  static float level(const Processor& p) noexcept { return p.level_; }
  static float longLevel(const Processor& p) noexcept { return p.longLevel_; }
  static float smoothedGain(const Processor& p) noexcept { return p.smoothedGain_; }
  static float limit(const Processor& p) noexcept { return p.limit_; }
  static float gainStep(const Processor& p) noexcept { return p.gainStep_; }
  static float limitRelease(const Processor& p) noexcept { return p.limitRelease_; }
  static bool eqOn(const Processor& p) noexcept { return p.eqOn_; }
  static bool systemOn(const Processor& p) noexcept { return p.systemOn_; }
  static const std::array<Biquad, HeadphoneCorrection::maxFilters>& correction(const Processor& p) noexcept {
    return p.correction_;
  }
  static const std::array<Biquad, EQ::bandCount>& bands(const Processor& p) noexcept { return p.bands_; }
  static void setLongLevel(Processor& p, float v) noexcept { p.longLevel_ = v; }
  static void setLevel(Processor& p, float v) noexcept { p.level_ = v; }

 private:
  // The coefficient of one smoothing for the current buffer length.
  static float coefficient(Processor& p, Processor::Smoothing which) noexcept;
};

}  // namespace quorel::detail
