// The processor's SIMD kernels for each instruction set, and the dispatch between them. The kernels
// are written once (processor_kernels.inc) and compiled here inside a target region per level, so
// one binary runs on any x86-64 and uses AVX2 or AVX-512 where the CPU has them.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/audio/detail/processor_core.h"

namespace quorel::detail {

namespace portable {
using M16 = std::int32_t __attribute__((vector_size(64)));
[[gnu::always_inline]] inline bool anyLane(const M16& m) noexcept {
  std::int32_t any = 0;
  for (int j = 0; j < 16; ++j) any |= m[j];
  return any != 0;
}
[[gnu::always_inline]] inline bool anyAbove(const M16& m, std::int32_t bound) noexcept { return anyLane(m > bound); }
namespace {
#include "core/audio/detail/processor_kernels.inc"
}  // namespace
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
using M16 = std::int32_t __attribute__((vector_size(64)));
[[gnu::always_inline]] inline bool anyLane(const M16& m) noexcept {
  __m256i halves[2];
  std::memcpy(halves, &m, sizeof halves);
  const __m256i both = _mm256_or_si256(halves[0], halves[1]);
  return !_mm256_testz_si256(both, both);
}
[[gnu::always_inline]] inline bool anyAbove(const M16& m, std::int32_t bound) noexcept { return anyLane(m > bound); }
namespace {
#include "core/audio/detail/processor_kernels.inc"
}  // namespace
}  // namespace avx2
QUOREL_TARGET_END

QUOREL_TARGET_BEGIN("avx512f")
namespace avx512 {
using M16 = std::int32_t __attribute__((vector_size(64)));
[[gnu::always_inline]] inline bool anyLane(const M16& m) noexcept {
  const __m512i v = reinterpret_cast<__m512i>(m);
  return _mm512_test_epi32_mask(v, v) != 0;
}
[[gnu::always_inline]] inline bool anyAbove(const M16& m, std::int32_t bound) noexcept {
  return _mm512_cmpgt_epi32_mask(reinterpret_cast<__m512i>(m), _mm512_set1_epi32(bound)) != 0;
}
namespace {
#include "core/audio/detail/processor_kernels.inc"
}  // namespace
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
