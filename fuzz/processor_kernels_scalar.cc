// Stand-in for the processor's SIMD kernels in the clang fuzzing build: processor_kernels.inc is
// written with GCC-only vector built-ins (__builtin_shuffle, addresses of vector elements), which
// clang rejects. These are the kernels' per-frame forms, the same arithmetic as
// ProcessorAccess::processReference, so everything around them (buffer plans, level tracking,
// state recovery) is fuzzed as built; the SIMD arithmetic itself is not.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "core/audio/detail/processor_core.h"

namespace quorel::detail {

bool supports(SimdLevel level) noexcept { return level == SimdLevel::portable; }

SimdLevel bestSimdLevel() noexcept { return SimdLevel::portable; }

void runCascade(SimdLevel, std::span<Biquad* const> sections, bool applyGain, float inputGain, float* left,
                float* right, std::int64_t frames) noexcept {
  for (std::int64_t i = 0; i < frames; ++i) {
    float l = applyGain ? left[i] * inputGain : left[i];
    float r = applyGain ? right[i] * inputGain : right[i];
    for (Biquad* s : sections) {
      l = s->filterLeft(l);
      r = s->filterRight(r);
    }
    left[i] = l;
    right[i] = r;
  }
}

std::array<float, kStripes> sumMaxSquares(SimdLevel, const float* left, const float* right,
                                          std::int64_t frames) noexcept {
  std::array<float, kStripes> squares{};
  for (std::int64_t i = 0; i < frames; ++i)
    squares[static_cast<std::size_t>(i % kStripes)] += std::max(left[i] * left[i], right[i] * right[i]);
  return squares;
}

void runOutput(SimdLevel, const BufferPlan& plan, OutputState& st, float* left, float* right, std::int64_t frames,
               std::array<float, kStripes>* inputSquares) noexcept {
  for (std::int64_t i = 0; i < frames; ++i) {
    if (inputSquares)
      (*inputSquares)[static_cast<std::size_t>(i % kStripes)] += std::max(left[i] * left[i], right[i] * right[i]);
    st.autoGain = st.autoGain + plan.autoStep;
    st.smoothedGain = st.smoothedGain + plan.gainStep * (plan.target - st.smoothedGain);
    limitFrame(plan, st.smoothedGain * st.autoGain, st.limit, left[i], right[i]);
    trackFrame(st, i, left[i], right[i]);
  }
}

}  // namespace quorel::detail
