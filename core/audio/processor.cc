// The per-stream processor. One buffer (`process`), all in single precision, with T = frames / sampleRate:
//  1. frames <= 0: nothing happens.
//  2. Target gain: 0 when muted, else `gain` (negative or NaN: 0).
//  3. Correction: while sections are in use, each frame is multiplied by the preamp gain and run
//     through them in order. 4./5. The stream and system equalisers, when on, skipping flat bands.
//  6. Balance gains: b <= -1: right cos(π/2); b > 1: left cos(π/2); 0 < b <= 1: left cos(πb/2);
//     -1 < b < 0: right cos(-πb/2); 0 or NaN: both 1 (π = 3.1415925f).
//  7. level += (1 − e^(−T/0.4)) (ms − level), ms the mean of max(L², R²) of the filtered frames
//     divided by inputGain² (no change while inputGain is not positive).
//  8. Automatic gain (when on and √level > gate): towards clamp(autoTarget / √level, 0.25, 4) with
//     τ 0.3 s (falling) or 2.5 s (rising); off: 1. Within the buffer it ramps in equal steps.
//  9. Ceiling: 0.98, or with spike guard 4 √longLevel within 0.05 … 0.98 (0.25 while √longLevel < 0.01).
// 10. Per frame: a += step; smoothedGain += gainStep (target − smoothedGain); mono fold;
//     y = smoothedGain·a · balance gain · x; limit += release (1 − limit); if limit·max|y| > ceiling,
//     limit = ceiling / max|y|; out = y · limit.
// 11. longLevel += (1 − e^(−T/3)) (msOut − longLevel) when msOut, the mean of max(outL², outR²), is
//     above gate². 12. Meters: peaks and the smallest limit of the buffer.
// Means are summed in 16 interleaved partial sums (see detail/processor_core.h).
#include "core/audio/processor.h"

#include <math.h>  // exp10f

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "core/audio/detail/processor_core.h"

namespace quorel {

namespace {

constexpr float kPi = 3.1415925f;  // π in single precision, rounded down

float timeConstantStep(float seconds, float sampleRate) { return 1 - std::exp(-1.0f / (seconds * sampleRate)); }

}  // namespace

Processor::Processor(double sampleRate) noexcept
    : sampleRate_(static_cast<float>(sampleRate)),
      gainStep_(timeConstantStep(0.01f, sampleRate_)),
      limitRelease_(timeConstantStep(0.15f, sampleRate_)) {}

void Processor::setEQ(std::span<const float> gains) noexcept {
  eqOn_ = EQ::layout(bands_, gains, sampleRate_);
}

void Processor::setSystemEQ(std::span<const float> gains) noexcept {
  systemOn_ = EQ::layout(system_, gains, sampleRate_);
}

void Processor::setCorrection(const std::optional<HeadphoneCorrection>& correction) noexcept {
  // The packed form of a correction of up to maxFilters filters fits on the stack; filters past
  // those are never read, so they need not be packed.
  std::array<float, packedCorrectionSize> packed{};
  std::size_t size = 2;
  if (correction) {
    const std::size_t used = std::min(correction->filters.size(), HeadphoneCorrection::maxFilters);
    packed[0] = static_cast<float>(correction->filters.size());
    packed[1] = correction->preamp;
    for (std::size_t k = 0; k < used; ++k) {
      const CorrectionFilter& f = correction->filters[k];
      packed[2 + 4 * k] = f.kind == CorrectionFilter::Kind::lowShelf    ? 1.0f
                          : f.kind == CorrectionFilter::Kind::highShelf ? 2.0f
                                                                        : 0.0f;
      packed[3 + 4 * k] = f.frequency;
      packed[4 + 4 * k] = f.gain;
      packed[5 + 4 * k] = f.q;
    }
    size = 2 + 4 * used;
  }
  setCorrection(std::span<const float>(packed.data(), size));
}

void Processor::setCorrection(std::span<const float> values) noexcept {
  correctionCount_ = 0;
  correctionGain_ = 1;
  if (values.size() < 2) return;
  // The count must be a finite number that a 32-bit integer holds; anything else is not a correction.
  const float first = values[0];
  if (!(first > -2147483648.0f && first < 2147483648.0f)) return;
  const std::int64_t n = static_cast<std::int64_t>(first);  // truncated toward zero
  const std::int64_t available = static_cast<std::int64_t>((values.size() - 2) / 4);
  const std::int64_t k = std::min({n, available, static_cast<std::int64_t>(HeadphoneCorrection::maxFilters)});
  if (k <= 0) return;
  const float preamp = values[1] < 0 ? values[1] : 0.0f;  // positive or NaN: 0 dB
  correctionGain_ = ::exp10f(preamp / 20);
  for (std::int64_t j = 0; j < k; ++j) {
    const float* f = values.data() + 2 + 4 * j;
    const Biquad::Shape shape = f[0] == 1   ? Biquad::Shape::lowShelf
                                : f[0] == 2 ? Biquad::Shape::highShelf
                                            : Biquad::Shape::peaking;
    const float q = f[3] >= 0.1f ? f[3] : 0.1f;  // NaN: 0.1
    Biquad& section = correction_[static_cast<std::size_t>(correctionCount_)];
    section.set(shape, f[1], f[2], q, sampleRate_);
    if (!section.isIdentity()) ++correctionCount_;
  }
}

std::vector<float> Processor::pack(const std::optional<HeadphoneCorrection>& correction) {
  if (!correction) return {0, 0};
  std::vector<float> out;
  out.reserve(2 + 4 * correction->filters.size());
  out.push_back(static_cast<float>(correction->filters.size()));
  out.push_back(correction->preamp);
  for (const CorrectionFilter& f : correction->filters) {
    out.push_back(f.kind == CorrectionFilter::Kind::lowShelf    ? 1.0f
                  : f.kind == CorrectionFilter::Kind::highShelf ? 2.0f
                                                                : 0.0f);
    out.push_back(f.frequency);
    out.push_back(f.gain);
    out.push_back(f.q);
  }
  return out;
}

void Processor::continueFrom(const Processor& other) noexcept {
  smoothedGain_ = other.smoothedGain_;
  level_ = other.level_;
  autoGain_ = other.autoGain_;
  longLevel_ = other.longLevel_;
  limit_ = other.limit_;
}

void Processor::process(float* left, float* right, std::int64_t frames) noexcept {
  static_assert(std::numeric_limits<float>::is_iec559);
  detail::ProcessorAccess::process(*this, left, right, frames, detail::bestSimdLevel());
}

namespace detail {

float ProcessorAccess::coefficient(Processor& p, Processor::Smoothing which) noexcept {
  // 1 − e^(−T/τ) depends only on the buffer length: computed again only when it changes.
  const auto slot = static_cast<std::size_t>(which);
  if (p.coefficientFrames_ != p.cachedFrames_[slot]) {
    const float T = static_cast<float>(p.coefficientFrames_) / p.sampleRate_;
    p.coefficients_[slot] = 1 - std::exp(-T / Processor::smoothingSeconds[slot]);
    p.cachedFrames_[slot] = p.coefficientFrames_;
  }
  return p.coefficients_[slot];
}

BufferPlan ProcessorAccess::begin(Processor& p, std::int64_t frames) noexcept {
  const Processor::Settings s = p.settings;
  BufferPlan plan;
  plan.frames = frames;
  plan.count = static_cast<float>(frames);
  p.coefficientFrames_ = frames;
  // +infinity would turn the smoothing into inf − inf: the largest finite gain instead.
  plan.target = s.muted ? 0.0f : s.gain > 0 ? std::min(s.gain, FLT_MAX) : 0.0f;
  plan.gainStep = p.gainStep_;
  plan.release = p.limitRelease_;
  const float b = s.balance;
  if (b <= -1) {
    plan.rightGain = std::cos(kPi * 1 / 2);
  } else if (b > 1) {
    plan.leftGain = std::cos(kPi * 1 / 2);
  } else if (b > 0) {
    plan.leftGain = std::cos(kPi * b / 2);
  } else if (b < 0) {
    plan.rightGain = std::cos(kPi * -b / 2);
  }
  plan.mono = s.mono;
  plan.autoLevel = s.autoLevel;
  plan.levelScale = s.inputGain > 0 ? 1 / (s.inputGain * s.inputGain) : 0.0f;
  if (s.spikeGuard) {
    const float r = std::sqrt(p.longLevel_);
    plan.ceiling = r < 0.01f ? Processor::spikeFloorCeiling
                             : std::min(std::max(Processor::spikeHeadroom * r, 0.05f), Processor::ceiling);
  }
  return plan;
}

void ProcessorAccess::updateLevel(Processor& p, const BufferPlan& plan, float meanSquare) noexcept {
  if (plan.levelScale == 0) return;
  if (plan.levelScale != 1) meanSquare *= plan.levelScale;
  // A level that would not stay finite (squares of huge samples, NaN input, a tiny input gain)
  // skips this buffer.
  const float level = p.level_ + coefficient(p, Processor::Smoothing::level) * (meanSquare - p.level_);
  if (std::isfinite(level)) p.level_ = level;
}

void ProcessorAccess::updateAutoGain(Processor& p, BufferPlan& plan) noexcept {
  const float start = p.autoGain_;
  if (!plan.autoLevel) {
    p.autoGain_ = 1;
  } else {
    const float rms = std::sqrt(p.level_);
    if (rms > Processor::gate) {
      const float wanted =
          std::clamp(Processor::autoTarget / rms, Processor::autoRange.lowerBound, Processor::autoRange.upperBound);
      const float k = p.autoGain_ > wanted ? coefficient(p, Processor::Smoothing::autoFall)
                                         : coefficient(p, Processor::Smoothing::autoRise);
      p.autoGain_ = p.autoGain_ + k * (wanted - p.autoGain_);
    }
  }
  plan.autoStart = start;
  plan.autoStep = (p.autoGain_ - start) / plan.count;
}

void ProcessorAccess::finish(Processor& p, const BufferPlan& plan, const OutputState& st,
                             std::span<Biquad* const> sections) noexcept {
  p.smoothedGain_ = st.smoothedGain;
  p.limit_ = st.limit;
  const float msOut = stripeTotal(st.squares) / plan.count;
  if (msOut > Processor::gate * Processor::gate) {
    const float longLevel = p.longLevel_ + coefficient(p, Processor::Smoothing::longLevel) * (msOut - p.longLevel_);
    if (std::isfinite(longLevel)) p.longLevel_ = longLevel;
  }
  p.peakLeft_ = st.peakLeft;
  p.peakRight_ = st.peakRight;
  p.reduction_ = st.minLimit;
  // A filter state that is no longer finite (NaN input, overflow) would stay so forever: restart it.
  for (Biquad* s : sections) {
    if (!(std::isfinite(s->l1) && std::isfinite(s->l2))) s->l1 = s->l2 = 0;
    if (!(std::isfinite(s->r1) && std::isfinite(s->r2))) s->r1 = s->r2 = 0;
  }
}

int ProcessorAccess::activeSections(Processor& p, std::array<Biquad*, Processor::maxSections>& out) noexcept {
  int n = 0;
  for (int k = 0; k < p.correctionCount_; ++k) out[static_cast<std::size_t>(n++)] = &p.correction_[static_cast<std::size_t>(k)];
  if (p.eqOn_) {
    for (Biquad& s : p.bands_) {
      if (!s.isIdentity()) out[static_cast<std::size_t>(n++)] = &s;
    }
  }
  if (p.systemOn_) {
    for (Biquad& s : p.system_) {
      if (!s.isIdentity()) out[static_cast<std::size_t>(n++)] = &s;
    }
  }
  return n;
}

void ProcessorAccess::process(Processor& p, float* left, float* right, std::int64_t frames,
                              SimdLevel level) noexcept {
  if (frames <= 0) return;
  FlushDenormals flush;
  BufferPlan plan = begin(p, frames);
  std::array<Biquad*, Processor::maxSections> active;
  const std::span<Biquad* const> sections(active.data(), static_cast<std::size_t>(activeSections(p, active)));
  if (!sections.empty()) runCascade(level, sections, p.correctionCount_ > 0, p.correctionGain_, left, right, frames);
  OutputState st;
  st.smoothedGain = p.smoothedGain_;
  st.limit = p.limit_;
  if (plan.autoLevel) {
    updateLevel(p, plan, stripeTotal(sumMaxSquares(level, left, right, frames)) / plan.count);
    updateAutoGain(p, plan);
    st.autoGain = plan.autoStart;
    runOutput(level, plan, st, left, right, frames, nullptr);
  } else {
    // The automatic gain does not depend on the level: the output loop measures the input on its way.
    updateAutoGain(p, plan);
    st.autoGain = plan.autoStart;
    std::array<float, kStripes> squares{};
    runOutput(level, plan, st, left, right, frames, &squares);
    updateLevel(p, plan, stripeTotal(squares) / plan.count);
  }
  finish(p, plan, st, sections);
}

void ProcessorAccess::processReference(Processor& p, float* left, float* right, std::int64_t frames) noexcept {
  if (frames <= 0) return;
  FlushDenormals flush;
  BufferPlan plan = begin(p, frames);
  std::array<Biquad*, Processor::maxSections> active;
  const std::span<Biquad* const> sections(active.data(), static_cast<std::size_t>(activeSections(p, active)));
  std::array<float, kStripes> squares{};
  for (std::int64_t i = 0; i < frames; ++i) {
    float l = left[i];
    float r = right[i];
    if (p.correctionCount_ > 0) {
      l *= p.correctionGain_;
      r *= p.correctionGain_;
      for (int k = 0; k < p.correctionCount_; ++k) {
        Biquad& s = p.correction_[static_cast<std::size_t>(k)];
        l = s.filterLeft(l);
        r = s.filterRight(r);
      }
    }
    for (auto [on, chain] : {std::pair{p.eqOn_, &p.bands_}, std::pair{p.systemOn_, &p.system_}}) {
      if (!on) continue;
      for (Biquad& s : *chain) {
        if (s.isIdentity()) continue;
        l = s.filterLeft(l);
        r = s.filterRight(r);
      }
    }
    left[i] = l;
    right[i] = r;
    squares[static_cast<std::size_t>(i % kStripes)] += std::max(l * l, r * r);
  }
  updateLevel(p, plan, stripeTotal(squares) / plan.count);
  updateAutoGain(p, plan);
  OutputState st;
  st.autoGain = plan.autoStart;
  st.smoothedGain = p.smoothedGain_;
  st.limit = p.limit_;
  for (std::int64_t i = 0; i < frames; ++i) {
    st.autoGain = st.autoGain + plan.autoStep;
    st.smoothedGain = st.smoothedGain + plan.gainStep * (plan.target - st.smoothedGain);
    limitFrame(plan, st.smoothedGain * st.autoGain, st.limit, left[i], right[i]);
    trackFrame(st, i, left[i], right[i]);
  }
  finish(p, plan, st, sections);
}

}  // namespace detail

}  // namespace quorel
