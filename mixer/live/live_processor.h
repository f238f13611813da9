// A `Processor` run live on an audio thread (`LiveProcessor`), and the level meter both the
// processing nodes and the output meter use (`LevelMeter`).
//
// The control thread (the sound-server client's) hands a new `ProcessingChain` over with
// `setChain` and a new sample rate with `setRate`. Filters are designed there, never on the audio
// thread: a chain with other equalisers or another correction builds a new processor with them,
// which the audio thread swaps in with a short crossfade (`crossfadeSeconds`) from the old one,
// carrying on its gain, levels and limiter; a chain that changes only the settings (a gain step
// of the sleep fade, a mute) reaches the processor in use as they are. The audio thread's
// `process` picks both up between buffers through lock-free hand-overs (handover.h), runs the
// processor and reports its meters through atomics.
//
//   LiveProcessor live(chain);              // control thread
//   live.setRate(48000);                    // builds Processor(48000) with the chain
//   live.process(inL, inR, outL, outR, n);  // audio thread: outL/outR = the processed input
//   live.setChain(muted);                   // the next buffer fades out (10 ms)
//   live.setChain(withCorrection);          // the next buffer crossfades to the new filters (15 ms)
//   live.takeMeters()                       // -> {peaks, deepest limiting, mean square, frames} since the last take
//
// Until a sample rate is known `process` copies its input unchanged: a stream is never silenced
// for want of a processor. `process` is noexcept, allocates nothing, takes no lock and makes no
// system call; `Processor::process` needs about 13 KB of stack.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/audio/processor.h"
#include "mixer/live/handover.h"
#include "mixer/processing.h"

namespace quorel {

// Peaks, mean square and frame count of a stereo signal, gathered on an audio thread and taken on
// a control thread. Lock-free on both sides.
class LevelMeter {
 public:
  struct Reading {
    float peak = 0;          // largest |sample| of either channel
    float reduction = 1;     // smallest limiter gain reported (1: none)
    double sumSquares = 0;   // sum over frames of max(left², right²)
    std::uint64_t frames = 0;
    // √(sumSquares / frames), 0 without frames.
    double rms() const;
  };

  // Audio thread: adds a buffer. O(frames), noexcept, allocation-free.
  void add(const float* left, const float* right, std::uint32_t frames) noexcept;
  // Audio thread: notes a limiter gain.
  void addReduction(float reduction) noexcept;
  // Control thread: everything added since the last take.
  Reading take() noexcept;

 private:
  std::atomic<float> peak_{0};
  std::atomic<float> reduction_{1};
  std::atomic<double> sumSquares_{0};
  std::atomic<std::uint64_t> frames_{0};
};

class LiveProcessor {
 public:
  // How long a new processor runs on silence before it is handed over, so that its gain
  // smoothing has reached the chain's gain (a muted stream starts muted, not fading out).
  static constexpr double primeSeconds = 0.1;
  // The highest sample rate taken (PipeWire's own limit is far lower).
  static constexpr double maxRate = 1e6;
  // How long the output crossfades from the old filters to new ones (linear, equal gain).
  static constexpr double crossfadeSeconds = 0.015;

  explicit LiveProcessor(const ProcessingChain& chain = ProcessingChain());
  LiveProcessor(const LiveProcessor&) = delete;
  LiveProcessor& operator=(const LiveProcessor&) = delete;

  // ---- Control thread (calls serialised by the caller) ----

  // The chain from the next buffer on. New equalisers or a new correction (once the rate is
  // known) build a processor with them here, to be crossfaded to; new settings alone allocate
  // nothing. Also frees processors the audio thread has put aside.
  void setChain(const ProcessingChain& chain);
  const ProcessingChain& chain() const noexcept { return chain_; }
  // The stream's sample rate: builds a processor for it with the current chain, primed, and hands
  // it to the audio thread, which keeps the old one until it takes the new (no crossfade across
  // rates). A rate equal to the last one changes nothing, and so does a rate that is not a
  // positive number up to `maxRate` (the processor in use stays; before the first rate the input
  // is copied unchanged). Allocates; also frees processors the audio thread has put aside.
  void setRate(double rate);
  double rate() const noexcept { return rate_; }
  // The meters since the last call; frees processors the audio thread has put aside.
  LevelMeter::Reading takeMeters();

  // ---- Audio thread ----

  // outL/outR = the processed inL/inR (the buffers may be the same; otherwise they must not
  // overlap). Frames beyond what one buffer holds are fine; 0 does nothing.
  void process(const float* inL, const float* inR, float* outL, float* outR, std::uint32_t frames) noexcept;

 private:
  // The frames one step of a crossfade takes at most (its scratch buffers).
  static constexpr std::uint32_t fadeChunk = 1024;

  // Builds a processor for `rate` with the current chain (primed on silence when asked) and
  // offers it to the audio thread.
  void offerProcessor(double rate, bool prime);
  // Audio thread: runs `frames` (at most fadeChunk) through both the new processor (in place in
  // outL/outR, which hold the input) and the old one, and mixes them along the crossfade.
  void crossfade(Processor& next, float* outL, float* outR, std::uint32_t frames) noexcept;

  ProcessingChain chain_;  // control thread's copy, for processors it builds
  double rate_ = 0;
  LatestValue<ProcessingChain> chains_;
  Exchange<Processor> processors_;
  Processor* inUse_ = nullptr;  // audio thread: the processor the last buffer ran through
  // Audio thread: a copy of the processor being crossfaded from, and where the fade stands.
  Processor fading_{48000};
  std::uint32_t fadeFrames_ = 0;
  std::uint32_t fadeDone_ = 0;
  std::array<float, fadeChunk> fadeL_{}, fadeR_{};
  LevelMeter meter_;
};

}  // namespace quorel
