/*
 * Checks the PCM conversions against a slow second implementation that works one sample at a time.
 * `referenceEncode` and `referenceSample` do their integer scaling in double precision and place
 * bytes by explicit shifts, so they share none of the vector or template code under test. Two
 * tests run every layout from `allLayouts` against them, one with hand-picked edge values and one
 * with random data. The last test needs no reference: it decodes integer samples and expects
 * encoding to restore the same bytes.
 */
#include "core/audio/pcm.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorel::PCM {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

bool isInteger(Encoding e) { return e == Encoding::s16 || e == Encoding::s24 || e == Encoding::s32; }
// Meaningful only for integer encodings; anything other than s16 and s24 yields 32.
int bitsOf(Encoding e) { return e == Encoding::s16 ? 16 : e == Encoding::s24 ? 24 : 32; }

// The straightforward reference: one sample at a time, in double precision, bytes by hand.
std::vector<std::byte> referenceEncode(const Layout& l, const std::vector<float>& left, const std::vector<float>& right,
                                       std::size_t& clipped) {
  std::vector<std::byte> out;
  clipped = 0;
  for (std::size_t i = 0; i < left.size(); ++i) {
    for (int c = 0; c < l.channels; ++c) {
      // The mono average is taken in single precision on purpose, because `encode` does so and a
      // double average could round differently.
      const float x = l.channels == 1 ? (left[i] + right[i]) * 0.5f : c == 0 ? left[i] : right[i];
      if (!(std::fabs(x) <= 1)) ++clipped;
      std::uint64_t u = 0;
      if (isInteger(l.encoding)) {
        const double full = std::ldexp(1.0, bitsOf(l.encoding) - 1);
        double s = std::isnan(x) ? 0.0 : static_cast<double>(x) * full;
        // A double holds `full - 1` exactly even for 32 bits, so one limit serves all three
        // widths. `nearbyint` follows the current rounding mode, by default ties to even.
        s = std::nearbyint(std::min(std::max(s, -full), full - 1));
        // Going through a signed 64-bit integer gives the two's complement bits of a negative
        // sample, of which the loop below keeps the low n bytes.
        u = static_cast<std::uint64_t>(static_cast<std::int64_t>(s));
      } else if (l.encoding == Encoding::f32) {
        std::uint32_t bits;
        std::memcpy(&bits, &x, 4);
        u = bits;
      } else {
        const double d = x;
        std::memcpy(&u, &d, 8);
      }
      const std::size_t n = l.bytesPerSample();
      for (std::size_t b = 0; b < n; ++b) {
        // For two big-endian bytes the shifts are 8 and then 0, so the high byte comes first.
        const std::size_t shift = 8 * (l.order == ByteOrder::little ? b : n - 1 - b);
        out.push_back(static_cast<std::byte>((u >> shift) & 0xff));
      }
    }
  }
  return out;
}

float referenceSample(const Layout& l, const std::byte* p) {
  const std::size_t n = l.bytesPerSample();
  std::uint64_t u = 0;
  for (std::size_t b = 0; b < n; ++b) {
    const std::size_t shift = 8 * (l.order == ByteOrder::little ? b : n - 1 - b);
    u |= static_cast<std::uint64_t>(p[b]) << shift;
  }
  if (isInteger(l.encoding)) {
    const int bits = bitsOf(l.encoding);
    std::int64_t v = static_cast<std::int64_t>(u);
    // Restores the sign by arithmetic instead of shifts: for 24 bits, 0x800000 reaches 2^23, so
    // 2^24 is subtracted, leaving -8388608.
    if (v >= (std::int64_t{1} << (bits - 1))) v -= std::int64_t{1} << bits;
    // The quotient is exact in double, so the only rounding is the final one to float.
    return static_cast<float>(static_cast<double>(v) / std::ldexp(1.0, bits - 1));
  }
  if (l.encoding == Encoding::f32) {
    float f;
    const auto bits = static_cast<std::uint32_t>(u);
    std::memcpy(&f, &bits, 4);
    return f;
  }
  double d;
  std::memcpy(&d, &u, 8);
  return static_cast<float>(d);
}

// Five encodings, two byte orders and two channel counts make 20 layouts.
std::vector<Layout> allLayouts() {
  std::vector<Layout> out;
  for (Encoding e : {Encoding::s16, Encoding::s24, Encoding::s32, Encoding::f32, Encoding::f64})
    for (ByteOrder o : {ByteOrder::little, ByteOrder::big})
      for (int channels : {1, 2}) out.push_back({e, o, channels});
  return out;
}

std::string name(const Layout& l) {
  // Indexed by the enumerator's value, so the strings must keep the order of `Encoding`.
  static const char* const encodings[] = {"s16", "s24", "s32", "f32", "f64"};
  return std::string(encodings[static_cast<int>(l.encoding)]) + (l.order == ByteOrder::little ? " le " : " be ") +
         std::to_string(l.channels) + " ch";
}

// Comparing bits tells 0 from -0, which `==` would treat as equal.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(PCM, EncodesEdgeValuesAsTheReference) {
  const float lsb16 = 0x1p-15f;
  // The small values hit rounding ties. In 16 bits, half a step goes to 0 and one and a half to 2;
  // 0x1p-24 and 0x1.8p-23 do the same in 24 bits. The values within half a step of full scale test
  // limiting: 32767.5 must become 32767, while -32767.5 rounds to -32768.
  const std::vector<float> values = {0.0f,          -0.0f,        0.5f,         -0.5f,        1.0f,        -1.0f,
                                     1.5f,          -1.5f,        nan,          inf,          -inf,        0.5f * lsb16,
                                     1.5f * lsb16,  -0.5f * lsb16, -1.5f * lsb16, 1 - lsb16,  1 - 0.5f * lsb16,
                                     -1 + 0.5f * lsb16, 0x1p-24f, 0x1.8p-23f, 1e-30f, 0.999999f};
  for (const Layout& l : allLayouts()) {
    SCOPED_TRACE(name(l));
    // Reversing the list sends each value through both channels at different frames, so swapped
    // channels would show.
    std::vector<float> right(values.rbegin(), values.rend());
    std::size_t wantClipped = 0;
    const auto want = referenceEncode(l, values, right, wantClipped);
    std::vector<std::byte> got(want.size());
    EXPECT_EQ(encode(l, values.data(), right.data(), values.size(), got.data()), wantClipped);
    EXPECT_EQ(got, want);
  }
}

// Random buffers of an odd length (vector body and scalar tail), at odd addresses.
TEST(PCM, MatchesTheReferenceOnRandomBuffers) {
  // The fixed seed repeats the same data on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> sample(-1.3f, 1.3f);
  std::uniform_int_distribution<int> byte(0, 255);
  // 1003 is 4 × 250 + 3, which leaves the longest possible tail for the scalar loop.
  const std::size_t frames = 1003;
  for (const Layout& l : allLayouts()) {
    SCOPED_TRACE(name(l));
    std::vector<float> left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i) left[i] = sample(rng), right[i] = sample(rng);
    // Frames 5 and 9 fall within the part that the vector code handles for the layouts it
    // supports.
    left[5] = nan, right[9] = -inf;
    std::size_t wantClipped = 0;
    const auto want = referenceEncode(l, left, right, wantClipped);
    std::vector<std::byte> buffer(want.size() + 1);
    EXPECT_EQ(encode(l, left.data(), right.data(), frames, buffer.data() + 1), wantClipped);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), buffer.begin() + 1));

    // Any bytes decode as the reference reads them.
    for (std::size_t i = 1; i < buffer.size(); ++i) buffer[i] = static_cast<std::byte>(byte(rng));
    // Starting one element in moves the float buffers off any 16-byte boundary the allocation may
    // have, so the vector stores must cope with that.
    std::vector<float> gotLeft(frames + 1), gotRight(frames + 1);
    decode(l, buffer.data() + 1, frames, gotLeft.data() + 1, gotRight.data() + 1);
    for (std::size_t i = 0; i < frames; ++i) {
      const std::byte* p = buffer.data() + 1 + i * l.bytesPerFrame();
      const float wantLeft = referenceSample(l, p);
      const float wantRight = l.channels == 2 ? referenceSample(l, p + l.bytesPerSample()) : wantLeft;
      // Random bytes read as floats can be NaN, whose payload bits are not compared; two NaNs
      // count as equal.
      if (!sameBits(gotLeft[i + 1], wantLeft) && !(std::isnan(gotLeft[i + 1]) && std::isnan(wantLeft))) {
        ADD_FAILURE() << "left frame " << i << ": " << gotLeft[i + 1] << " vs " << wantLeft;
        // Stops at the first mismatch so that one broken layout does not print a thousand
        // failures.
        break;
      }
      if (!sameBits(gotRight[i + 1], wantRight) && !(std::isnan(gotRight[i + 1]) && std::isnan(wantRight))) {
        ADD_FAILURE() << "right frame " << i << ": " << gotRight[i + 1] << " vs " << wantRight;
        break;
      }
    }
  }
}

TEST(PCM, IntegerSamplesSurviveTheRoundTrip) {
  struct Case {
    Encoding encoding;
    std::int64_t step;  // every step-th value of the type's range
    int shift;          // 32-bit values that single precision holds exactly: 24-bit ones shifted up
  };
  for (const Case& c : {Case{Encoding::s16, 1, 0}, Case{Encoding::s24, 97, 0}, Case{Encoding::s32, 97, 8}}) {
    for (ByteOrder order : {ByteOrder::little, ByteOrder::big}) {
      // Mono is enough here: decoding puts the same value in both buffers, and their average is
      // that value exactly.
      const Layout l{c.encoding, order, 1};
      SCOPED_TRACE(name(l));
      // For s32 this is 2^(32-1-8) = 2^23, so `v` covers 24-bit values, which the shift below
      // moves to the top of the 32 bits.
      const std::int64_t full = std::int64_t{1} << (bitsOf(c.encoding) - 1 - c.shift);
      std::vector<std::byte> bytes;
      for (std::int64_t v = -full; v < full; v += c.step) {
        // Multiplies instead of shifting so that negative values keep their meaning.
        const auto u = static_cast<std::uint64_t>(v * (std::int64_t{1} << c.shift));
        for (std::size_t b = 0; b < l.bytesPerSample(); ++b) {
          const std::size_t shift = 8 * (order == ByteOrder::little ? b : l.bytesPerSample() - 1 - b);
          bytes.push_back(static_cast<std::byte>((u >> shift) & 0xff));
        }
      }
      const std::size_t frames = bytes.size() / l.bytesPerFrame();
      std::vector<float> left(frames), right(frames);
      decode(l, bytes.data(), frames, left.data(), right.data());
      std::vector<std::byte> again(bytes.size());
      // Nothing may count as clipped, since the lowest sample decodes to exactly -1, which is
      // still within full scale.
      EXPECT_EQ(encode(l, left.data(), right.data(), frames, again.data()), 0u);
      EXPECT_EQ(again, bytes);
    }
  }
}

}  // namespace
}  // namespace quorel::PCM
