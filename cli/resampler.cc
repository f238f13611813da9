/*
 * Converts sample rates with one libsoxr stream kept in a shared state. Both push() and flush() go
 * through run(), which calls soxr repeatedly and hands each piece of output to the sink before the
 * buffers are used again.
 */
#include "cli/resampler.h"

#include <soxr.h>

namespace quorel::cli {

// Copies of a Resampler share this state and therefore the same stream; the last one to go deletes
// the soxr handle.
struct Resampler::State {
  soxr_t soxr = nullptr;
  int channels = 2;
  std::vector<float> left, right;  // output room
  ~State() {
    if (soxr) soxr_delete(soxr);
  }
};

std::expected<Resampler, std::string> Resampler::create(double inputRate, double outputRate, int channels) {
  auto state = std::make_shared<State>();
  state->channels = channels;
  // The _S formats are split ones: soxr takes an array of channel pointers, not interleaved
  // samples.
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  soxr_error_t error = nullptr;
  state->soxr = soxr_create(inputRate, outputRate, static_cast<unsigned>(channels), &error, &io, &quality, nullptr);
  if (error) return std::unexpected(std::string(error));
  constexpr std::size_t room = 16384;
  state->left.resize(room);
  state->right.resize(room);
  return Resampler(std::move(state));
}

std::expected<void, std::string> Resampler::run(const float* left, const float* right, std::size_t frames, bool end,
                                                const Sink& sink) {
  State& s = *state_;
  const float* inputs[2] = {left, right};
  float* outputs[2] = {s.left.data(), s.right.data()};
  std::size_t consumed = 0;
  while (true) {
    const float* in[2] = {inputs[0] ? inputs[0] + consumed : nullptr, inputs[1] ? inputs[1] + consumed : nullptr};
    std::size_t used = 0, made = 0;
    // A null input tells soxr that the stream has ended.
    const soxr_error_t error = soxr_process(s.soxr, end ? nullptr : static_cast<soxr_in_t>(in), frames - consumed,
                                            &used, static_cast<soxr_out_t>(outputs), s.left.size(), &made);
    if (error) return std::unexpected(std::string(error));
    consumed += used;
    // Prevents an endless loop when input remains but nothing moves.
    if (!end && used == 0 && made == 0) return std::unexpected(std::string("the resampler made no progress"));
    // Mono output has no right channel, so the left one is passed twice.
    if (made > 0) sink(s.left.data(), s.channels == 2 ? s.right.data() : s.left.data(), made);
    // Input left over, or a full output buffer (there may be more): go on.
    if (end ? made == 0 : consumed == frames && made < s.left.size()) return {};
  }
}

std::expected<void, std::string> Resampler::push(const float* left, const float* right, std::size_t frames,
                                                 const Sink& sink) {
  if (frames == 0) return {};
  return run(left, right, frames, false, sink);
}

std::expected<void, std::string> Resampler::flush(const Sink& sink) { return run(nullptr, nullptr, 0, true, sink); }

}  // namespace quorel::cli
