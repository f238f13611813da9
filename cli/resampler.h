// Sample-rate conversion of planar mono or stereo audio with libsoxr (very high quality: 28-bit
// precision, linear phase), as a stream: feed blocks of any size, then flush.
//
//   auto r = Resampler::create(44100, 48000, 2);
//   r->push(left, right, 44100, sink);   // sink(outLeft, outRight, n) gets about 48000 frames in pieces
//   r->flush(sink);                      // the rest; 48000 frames in all for one second
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorel::cli {

class Resampler {
 public:
  // Receives resampled frames; for mono only `left` is meaningful and `right` equals it.
  using Sink = std::function<void(const float* left, const float* right, std::size_t frames)>;

  // The error is libsoxr's message.
  [[nodiscard]] static std::expected<Resampler, std::string> create(double inputRate, double outputRate, int channels);

  // Resamples `frames` frames (for mono `right` is ignored); output goes to `sink` as it is ready.
  [[nodiscard]] std::expected<void, std::string> push(const float* left, const float* right, std::size_t frames,
                                                    const Sink& sink);
  // Ends the stream: the frames still inside the filter go to `sink`.
  [[nodiscard]] std::expected<void, std::string> flush(const Sink& sink);

 private:
  struct State;
  explicit Resampler(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::expected<void, std::string> run(const float* left, const float* right, std::size_t frames, bool end,
                                       const Sink& sink);
  std::shared_ptr<State> state_;
};

}  // namespace quorel::cli
