/*
 * Converts interleaved file samples to two planar float buffers and back. `decode` and `encode`
 * first hand the run to a vector routine, which returns how many leading frames it finished, zero
 * for a layout it does not handle. The scalar loops then continue from that frame, so both paths
 * must agree on rounding, limiting, NaN and clip counting, or results would change with a frame's
 * position. The `decodeAs` and `encodeAs` overloads turn the run-time layout into template
 * arguments once per call, which keeps those decisions out of the sample loops.
 */
#include "core/audio/pcm.h"

#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorel::PCM {

namespace {

// Being `constexpr`, this also supplies the byte count as a template argument to `load` and
// `store`.
constexpr std::size_t bytesOf(Encoding e) {
  switch (e) {
    case Encoding::s16: return 2;
    case Encoding::s24: return 3;
    case Encoding::s32:
    case Encoding::f32: return 4;
    case Encoding::f64: return 8;
  }
  return 0;
}

// The sample's bytes as an unsigned integer, in the file's byte order.
template <std::size_t N, ByteOrder O>
std::uint64_t load(const std::byte* p) {
  std::uint64_t u = 0;
  for (std::size_t i = 0; i < N; ++i) {
    // Assembling the value from single bytes makes it independent of the host's byte order and of
    // alignment. Big-endian bytes 40 00 give p[1] = 00 for the low byte and p[0] = 40 for the high
    // one, so 0x4000. The unused upper bits stay zero; sign extension is left to `readSample`.
    const auto b = static_cast<std::uint64_t>(p[O == ByteOrder::little ? i : N - 1 - i]);
    u |= b << (8 * i);
  }
  return u;
}

// Writes only the low N bytes of `u`, so a negative integer needs no masking: 0xffffc000 with N =
// 2 is stored as c000.
template <std::size_t N, ByteOrder O>
void store(std::byte* p, std::uint64_t u) {
  for (std::size_t i = 0; i < N; ++i) p[O == ByteOrder::little ? i : N - 1 - i] = static_cast<std::byte>(u >> (8 * i));
}

template <Encoding E, ByteOrder O>
float readSample(const std::byte* p) {
  const std::uint64_t u = load<bytesOf(E), O>(p);
  switch (E) {
    case Encoding::s16: return static_cast<float>(static_cast<std::int16_t>(u)) * 0x1p-15f;
    case Encoding::s24:
      // The left shift moves the 24-bit sign into bit 31, and the arithmetic right shift copies it
      // back down. 0x800000 becomes -8388608 and scales to -1.
      return static_cast<float>(static_cast<std::int32_t>(static_cast<std::uint32_t>(u) << 8) >> 8) * 0x1p-23f;
    case Encoding::s32: return static_cast<float>(static_cast<std::int32_t>(u)) * 0x1p-31f;
    case Encoding::f32: return std::bit_cast<float>(static_cast<std::uint32_t>(u));
    case Encoding::f64: return static_cast<float>(std::bit_cast<double>(u));
  }
  return 0;
}

// Round to nearest, ties to even (the default rounding mode), as the vector conversion does.
std::int32_t roundToInt(float s) {
#if defined(__SSE2__)
  // The value must already lie within the range of a 32-bit integer, which `toInteger` ensures
  // before calling.
  return _mm_cvtss_si32(_mm_set_ss(s));
#else
  return static_cast<std::int32_t>(std::lrintf(s));
#endif
}

// Scales by 2^(Bits-1), limits, then rounds. Limiting comes first so that rounding cannot step
// past the maximum: for 16 bits, 32767.5 is cut to 32767 instead of rounding to 32768.
template <int Bits>
std::int32_t toInteger(float x) {
  constexpr float scale = static_cast<float>(1LL << (Bits - 1));
  float s = x * scale;
  // This has to come before the limits, since `fmax` returns its other operand for a NaN and would
  // turn it into the most negative value.
  if (std::isnan(s)) return 0;
  // A float cannot hold 2^31 - 1; `scale - 1` would round back to 2^31, which does not fit the
  // result. The ends are therefore compared explicitly, and the largest float below them,
  // 2147483520, converts without overflow.
  if (Bits == 32) {
    if (s >= scale) return INT32_MAX;
    if (s <= -scale) return INT32_MIN;
    return roundToInt(s);
  }
  // For 16 and 24 bits `scale - 1` is exact in a float. Infinities end up at the limits as well.
  s = std::fmin(std::fmax(s, -scale), scale - 1);
  return roundToInt(s);
}

template <Encoding E, ByteOrder O>
void writeSample(std::byte* p, float x) {
  constexpr std::size_t N = bytesOf(E);
  switch (E) {
    case Encoding::s16: store<N, O>(p, static_cast<std::uint32_t>(toInteger<16>(x))); break;
    case Encoding::s24: store<N, O>(p, static_cast<std::uint32_t>(toInteger<24>(x))); break;
    case Encoding::s32: store<N, O>(p, static_cast<std::uint32_t>(toInteger<32>(x))); break;
    // Floats are not limited, so values beyond full scale and NaN reach the file although they are
    // counted as clipped.
    case Encoding::f32: store<N, O>(p, std::bit_cast<std::uint32_t>(x)); break;
    case Encoding::f64: store<N, O>(p, std::bit_cast<std::uint64_t>(static_cast<double>(x))); break;
  }
}

// The negated comparison makes NaN count as clipped, because comparisons with NaN are false.
// Exactly 1 or -1 does not count, even though 1 is stored as the integer maximum.
bool clips(float x) { return !(std::fabs(x) <= 1.0f); }

template <Encoding E, ByteOrder O, int C>
void decodeFrames(const std::byte* in, std::size_t begin, std::size_t frames, float* left, float* right) {
  constexpr std::size_t N = bytesOf(E);
  for (std::size_t i = begin; i < frames; ++i) {
    // Offsets are counted from the start of the run, not from `begin`, so callers pass the same
    // pointers to the vector and scalar parts.
    const std::byte* p = in + i * N * C;
    left[i] = readSample<E, O>(p);
    right[i] = C == 2 ? readSample<E, O>(p + N) : left[i];
  }
}

template <Encoding E, ByteOrder O, int C>
std::size_t encodeFrames(const float* left, const float* right, std::size_t begin, std::size_t frames,
                         std::byte* out) {
  constexpr std::size_t N = bytesOf(E);
  std::size_t clipped = 0;
  for (std::size_t i = begin; i < frames; ++i) {
    std::byte* p = out + i * N * C;
    if (C == 2) {
      writeSample<E, O>(p, left[i]);
      writeSample<E, O>(p + N, right[i]);
      clipped += clips(left[i]) + clips(right[i]);
    } else {
      // Clipping is judged on the average that is written, not on its inputs: 1.5 and 0 give 0.75,
      // which counts nothing.
      const float m = (left[i] + right[i]) * 0.5f;
      writeSample<E, O>(p, m);
      clipped += clips(m);
    }
  }
  return clipped;
}

#if defined(__SSE2__)
// The common cases, four frames at a time: 16-bit integers and 32-bit floats, little-endian
// stereo. Same results as the loops above (cvtps2dq rounds to nearest, ties to even).
std::size_t decodeVector(const Layout& l, const std::byte* in, std::size_t frames, float* left, float* right) {
  // The loads below take lanes in the host's byte order, so the file's order must match it.
  if (l.order != ByteOrder::little || l.channels != 2 || std::endian::native != std::endian::little) return 0;
  std::size_t i = 0;
  if (l.encoding == Encoding::s16) {
    const __m128 scale = _mm_set1_ps(0x1p-15f);
    for (; i + 4 <= frames; i += 4) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i));
      // Pairing each 16-bit sample with itself and shifting right by 16 sign-extends it: 0xc000
      // becomes 0xc000c000, then -16384. `a` then holds L0 R0 L1 R1 and `b` holds L2 R2 L3 R3.
      const __m128 a = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16)), scale);
      const __m128 b = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16)), scale);
      // Lanes 0 and 2 of both registers are the left samples, lanes 1 and 3 the right ones.
      _mm_storeu_ps(left + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
      _mm_storeu_ps(right + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
  } else if (l.encoding == Encoding::f32) {
    for (; i + 4 <= frames; i += 4) {
      const __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(in + 8 * i));
      const __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(in + 8 * i + 16));
      _mm_storeu_ps(left + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
      _mm_storeu_ps(right + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
  }
  return i;
}

// Adds one to each lane of `count` whose sample is beyond full scale or NaN.
__m128i countClipped(__m128i count, __m128 x) {
  const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), x);
  // The not-less-or-equal compare is also true for NaN, matching `clips`. A true lane is all ones,
  // that is -1, so subtracting it adds one.
  return _mm_sub_epi32(count, _mm_castps_si128(_mm_cmpnle_ps(magnitude, _mm_set1_ps(1.0f))));
}

std::size_t sumLanes(__m128i count) {
  alignas(16) std::uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), count);
  return std::size_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
}

__m128i toInt16Range(__m128 x) {
  __m128 s = _mm_mul_ps(x, _mm_set1_ps(32768.0f));
  // Without this mask `_mm_max_ps` would return its second operand for a NaN, giving -32768 where
  // the scalar path writes 0.
  s = _mm_and_ps(s, _mm_cmpord_ps(s, s));  // NaN → 0
  s = _mm_min_ps(_mm_max_ps(s, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
  return _mm_cvtps_epi32(s);
}

std::size_t encodeVector(const Layout& l, const float* left, const float* right, std::size_t frames, std::byte* out,
                         std::size_t& clipped) {
  if (l.order != ByteOrder::little || l.channels != 2 || std::endian::native != std::endian::little) return 0;
  std::size_t i = 0;
  // Per-lane counts; a chunk of fewer than 2^31 frames cannot overflow them.
  __m128i count = _mm_setzero_si128();
  if (l.encoding == Encoding::s16) {
    for (; i + 4 <= frames; i += 4) {
      const __m128 a = _mm_loadu_ps(left + i), b = _mm_loadu_ps(right + i);
      count = countClipped(countClipped(count, a), b);
      const __m128i x = toInt16Range(a), y = toInt16Range(b);
      // Interleaving restores the file order L0 R0 to L3 R3. The values are already in 16-bit
      // range, so the saturating pack changes none of them.
      const __m128i packed = _mm_packs_epi32(_mm_unpacklo_epi32(x, y), _mm_unpackhi_epi32(x, y));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), packed);
    }
  } else if (l.encoding == Encoding::f32) {
    for (; i + 4 <= frames; i += 4) {
      const __m128 a = _mm_loadu_ps(left + i), b = _mm_loadu_ps(right + i);
      count = countClipped(countClipped(count, a), b);
      _mm_storeu_ps(reinterpret_cast<float*>(out + 8 * i), _mm_unpacklo_ps(a, b));
      _mm_storeu_ps(reinterpret_cast<float*>(out + 8 * i + 16), _mm_unpackhi_ps(a, b));
    }
  }
  // Adds to the caller's total, which must therefore be initialised.
  clipped += sumLanes(count);
  return i;
}
#else
std::size_t decodeVector(const Layout&, const std::byte*, std::size_t, float*, float*) { return 0; }
std::size_t encodeVector(const Layout&, const float*, const float*, std::size_t, std::byte*, std::size_t&) { return 0; }
#endif

template <Encoding E, ByteOrder O>
void decodeAs(const Layout& l, const std::byte* in, std::size_t begin, std::size_t frames, float* left, float* right) {
  // A channel count other than 2 takes the mono path.
  if (l.channels == 2) decodeFrames<E, O, 2>(in, begin, frames, left, right);
  else decodeFrames<E, O, 1>(in, begin, frames, left, right);
}

template <Encoding E>
void decodeAs(const Layout& l, const std::byte* in, std::size_t begin, std::size_t frames, float* left, float* right) {
  if (l.order == ByteOrder::little) decodeAs<E, ByteOrder::little>(l, in, begin, frames, left, right);
  else decodeAs<E, ByteOrder::big>(l, in, begin, frames, left, right);
}

template <Encoding E, ByteOrder O>
std::size_t encodeAs(const Layout& l, const float* left, const float* right, std::size_t begin, std::size_t frames,
                     std::byte* out) {
  if (l.channels == 2) return encodeFrames<E, O, 2>(left, right, begin, frames, out);
  return encodeFrames<E, O, 1>(left, right, begin, frames, out);
}

template <Encoding E>
std::size_t encodeAs(const Layout& l, const float* left, const float* right, std::size_t begin, std::size_t frames,
                     std::byte* out) {
  if (l.order == ByteOrder::little) return encodeAs<E, ByteOrder::little>(l, left, right, begin, frames, out);
  return encodeAs<E, ByteOrder::big>(l, left, right, begin, frames, out);
}

}  // namespace

std::size_t Layout::bytesPerSample() const noexcept { return bytesOf(encoding); }

void decode(const Layout& l, const std::byte* in, std::size_t frames, float* left, float* right) noexcept {
  const std::size_t begin = decodeVector(l, in, frames, left, right);
  switch (l.encoding) {
    case Encoding::s16: return decodeAs<Encoding::s16>(l, in, begin, frames, left, right);
    case Encoding::s24: return decodeAs<Encoding::s24>(l, in, begin, frames, left, right);
    case Encoding::s32: return decodeAs<Encoding::s32>(l, in, begin, frames, left, right);
    case Encoding::f32: return decodeAs<Encoding::f32>(l, in, begin, frames, left, right);
    case Encoding::f64: return decodeAs<Encoding::f64>(l, in, begin, frames, left, right);
  }
}

std::size_t encode(const Layout& l, const float* left, const float* right, std::size_t frames,
                   std::byte* out) noexcept {
  std::size_t clipped = 0;
  // Must run before the `switch`, whose returns add the scalar tail's count to `clipped`.
  const std::size_t begin = encodeVector(l, left, right, frames, out, clipped);
  switch (l.encoding) {
    case Encoding::s16: return clipped + encodeAs<Encoding::s16>(l, left, right, begin, frames, out);
    case Encoding::s24: return clipped + encodeAs<Encoding::s24>(l, left, right, begin, frames, out);
    case Encoding::s32: return clipped + encodeAs<Encoding::s32>(l, left, right, begin, frames, out);
    case Encoding::f32: return clipped + encodeAs<Encoding::f32>(l, left, right, begin, frames, out);
    case Encoding::f64: return clipped + encodeAs<Encoding::f64>(l, left, right, begin, frames, out);
  }
  return clipped;
}

}  // namespace quorel::PCM
