// Interleaved samples as audio files store them (`PCM::Layout`: 16-, 24- or 32-bit integers or
// 32- or 64-bit floats, either byte order, mono or stereo), converted to and from the
// processor's two planar buffers in one pass.
//
//   const PCM::Layout s16{PCM::Encoding::s16, PCM::ByteOrder::little, 2};
//   // bytes 00 40 00 c0: one frame, left 0x4000, right -0x4000
//   PCM::decode(s16, bytes, 1, left, right);       // left[0] = 0.5, right[0] = -0.5
//   left[0] = 1.5f;
//   PCM::encode(s16, left, right, 1, out);         // -> 1 (clipped); out: ff 7f 00 c0
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorel::PCM {

enum class Encoding : std::uint8_t { s16, s24, s32, f32, f64 };
enum class ByteOrder : std::uint8_t { little, big };

struct Layout {
  Encoding encoding = Encoding::s16;
  ByteOrder order = ByteOrder::little;
  int channels = 2;  // 1 or 2

  // 2, 3, 4, 4 or 8 bytes.
  std::size_t bytesPerSample() const noexcept;
  std::size_t bytesPerFrame() const noexcept { return bytesPerSample() * static_cast<std::size_t>(channels); }
};

// Reads `frames` frames from `in` (frames × bytesPerFrame() bytes, any alignment) into `left`
// and `right`; a mono frame goes to both. Integers of n bits are scaled by 2^-(n-1), so that
// full scale is -1 … 1 − 2^-(n-1) exactly; 64-bit floats are rounded to single precision. No
// allocation; O(frames).
void decode(const Layout& layout, const std::byte* in, std::size_t frames, float* left, float* right) noexcept;

// Writes `frames` frames to `out`; a mono frame is the average of both buffers. Integers of n
// bits: the sample × 2^(n-1), rounded to the nearest integer (ties to even) and limited to the
// type's range; NaN is written as 0. Floats are written as they are. Returns the number of
// samples written that were beyond full scale (|x| > 1) or NaN: what a player would clip. No
// allocation; O(frames).
std::size_t encode(const Layout& layout, const float* left, const float* right, std::size_t frames,
                   std::byte* out) noexcept;

}  // namespace quorel::PCM
