// The processor's SIMD kernels for each instruction set, and the dispatch between them. The kernels
// are written once (processor_kernels.inc) and compiled here inside a target region per level, with
// vectors as wide as that level's registers, so one binary runs on any x86-64 and uses AVX2 or
// AVX-512 where the CPU has them.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/audio/detail/processor_core.h"

namespace quorel::detail {

// Each level defines the lane count, the mask vector `M` (all bits of a lane set or clear, as
// vector comparisons give them) and `anyLane`, whether some lane of a mask is set.
namespace portable {
#define QUOREL_WIDTH 4
using M = std::int32_t __attribute__((vector_size(16)));
[[gnu::always_inline]] inline bool anyLane(const M& m) noexcept {
#if defined(__x86_64__)
  return _mm_movemask_ps(reinterpret_cast<__m128>(m)) != 0;
#else
  return (m[0] | m[1] | m[2] | m[3]) != 0;
#endif
}
namespace {
#include "core/audio/detail/processor_kernels.inc"
}  // namespace
#undef QUOREL_WIDTH
}  // namespace portable

#if defined(__x86_64__)
// Code between these is compiled for the named instruction set (GCC and clang spell it differently).
#define QUOREL_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define QUOREL_TARGET_BEGIN(isa) QUOREL_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define QUOREL_TARGET_END QUOREL_PRAGMA(clang attribute pop)
#else
#define QUOREL_TARGET_BEGIN(isa) QUOREL_PRAGMA(GCC push_options) QUOREL_PRAGMA(GCC target(isa))
#define QUOREL_TARGET_END QUOREL_PRAGMA(GCC pop_options)
#endif

QUOREL_TARGET_BEGIN("avx2")
namespace avx2 {
#define QUOREL_WIDTH 8
using M = std::int32_t __attribute__((vector_size(32)));
[[gnu::always_inline]] inline bool anyLane(const M& m) noexcept {
  return _mm256_movemask_ps(reinterpret_cast<__m256>(m)) != 0;
}
namespace {
#include "core/audio/detail/processor_kernels.inc"
}  // namespace
#undef QUOREL_WIDTH
}  // namespace avx2
QUOREL_TARGET_END

QUOREL_TARGET_BEGIN("avx512f")
namespace avx512 {
#define QUOREL_WIDTH 16
using M = std::int32_t __attribute__((vector_size(64)));
[[gnu::always_inline]] inline bool anyLane(const M& m) noexcept {
  const __m512i v = reinterpret_cast<__m512i>(m);
  return _mm512_test_epi32_mask(v, v) != 0;
}
namespace {
#include "core/audio/detail/processor_kernels.inc"
}  // namespace
#undef QUOREL_WIDTH
}  // namespace avx512
QUOREL_TARGET_END
#undef QUOREL_TARGET_BEGIN
#undef QUOREL_TARGET_END
#undef QUOREL_PRAGMA
#endif

bool supports(SimdLevel level) noexcept {
#if defined(__x86_64__)
  switch (level) {
    case SimdLevel::avx512: return __builtin_cpu_supports("avx512f");
    case SimdLevel::avx2: return __builtin_cpu_supports("avx2");
    case SimdLevel::portable: return true;
  }
  return false;
#else
  return level == SimdLevel::portable;
#endif
}

SimdLevel bestSimdLevel() noexcept {
  if (supports(SimdLevel::avx512)) return SimdLevel::avx512;
  if (supports(SimdLevel::avx2)) return SimdLevel::avx2;
  return SimdLevel::portable;
}

void runCascade(SimdLevel level, std::span<Biquad* const> sections, bool applyGain, float inputGain, float* left,
                float* right, std::int64_t frames) noexcept {
  switch (level) {
#if defined(__x86_64__)
    case SimdLevel::avx512: return avx512::cascade(sections, applyGain, inputGain, left, right, frames);
    case SimdLevel::avx2: return avx2::cascade(sections, applyGain, inputGain, left, right, frames);
#endif
    default: return portable::cascade(sections, applyGain, inputGain, left, right, frames);
  }
}

std::array<float, kStripes> sumMaxSquares(SimdLevel level, const float* left, const float* right,
                                          std::int64_t frames) noexcept {
  switch (level) {
#if defined(__x86_64__)
    case SimdLevel::avx512: return avx512::maxSquares(left, right, frames);
    case SimdLevel::avx2: return avx2::maxSquares(left, right, frames);
#endif
    default: return portable::maxSquares(left, right, frames);
  }
}

void runOutput(SimdLevel level, const BufferPlan& plan, OutputState& state, float* left, float* right,
               std::int64_t frames, std::array<float, kStripes>* inputSquares) noexcept {
  switch (level) {
#if defined(__x86_64__)
    case SimdLevel::avx512: return avx512::output(plan, state, left, right, frames, inputSquares);
    case SimdLevel::avx2: return avx2::output(plan, state, left, right, frames, inputSquares);
#endif
    default: return portable::output(plan, state, left, right, frames, inputSquares);
  }
}

}  // namespace quorel::detail
