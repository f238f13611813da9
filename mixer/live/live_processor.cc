#include "mixer/live/live_processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace quorel {

static_assert(std::atomic<double>::is_always_lock_free && std::atomic<float>::is_always_lock_free);

namespace {

// Raises (or lowers) an atomic float to `value` if that is larger (or smaller).
template <class Better>
void improve(std::atomic<float>& target, float value, Better better) noexcept {
  float seen = target.load(std::memory_order_relaxed);
  while (better(value, seen) && !target.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

}  // namespace

double LevelMeter::Reading::rms() const { return frames == 0 ? 0.0 : std::sqrt(sumSquares / double(frames)); }

void LevelMeter::add(const float* left, const float* right, std::uint32_t frames) noexcept {
  if (frames == 0) return;
  float peak = 0;
  double sum = 0;
  for (std::uint32_t i = 0; i < frames; ++i) {
    const float l = std::fabs(left[i]), r = std::fabs(right[i]);
    const float m = std::max(l, r);
    peak = std::max(peak, m);
    sum += double(m) * double(m);
  }
  improve(peak_, peak, std::greater<float>());
  sumSquares_.fetch_add(sum, std::memory_order_relaxed);
  frames_.fetch_add(frames, std::memory_order_relaxed);
}

void LevelMeter::addReduction(float reduction) noexcept { improve(reduction_, reduction, std::less<float>()); }

LevelMeter::Reading LevelMeter::take() noexcept {
  Reading r;
  r.peak = peak_.exchange(0, std::memory_order_relaxed);
  r.reduction = reduction_.exchange(1, std::memory_order_relaxed);
  r.sumSquares = sumSquares_.exchange(0, std::memory_order_relaxed);
  r.frames = frames_.exchange(0, std::memory_order_relaxed);
  return r;
}

LiveProcessor::LiveProcessor(const ProcessingChain& chain) : chain_(chain), chains_(chain) {}

void LiveProcessor::setChain(const ProcessingChain& chain) {
  processors_.reclaim();
  const bool newFilters = !chain.sameFilters(chain_);
  chain_ = chain;
  chains_.publish(chain);
  if (newFilters && rate_ > 0) offerProcessor(rate_, false);
}

void LiveProcessor::setRate(double rate) {
  processors_.reclaim();
  if (!(rate > 0 && rate <= maxRate) || rate == rate_) return;
  rate_ = rate;
  offerProcessor(rate, true);
}

void LiveProcessor::offerProcessor(double rate, bool prime) {
  auto processor = std::make_unique<Processor>(rate);
  chain_.applyTo(*processor);
  if (prime) {
    // Silence moves nothing but the gain smoothing (no level adapts below the gate, the filters
    // stay at rest), which then starts where the chain puts it.
    const auto frames = static_cast<std::size_t>(std::ceil(primeSeconds * rate));
    std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
    processor->process(left.data(), right.data(), static_cast<std::int64_t>(frames));
  }
  processors_.offer(std::move(processor));
}

LevelMeter::Reading LiveProcessor::takeMeters() {
  processors_.reclaim();
  return meter_.take();
}

void LiveProcessor::crossfade(Processor& next, float* outL, float* outR, std::uint32_t frames) noexcept {
  std::memcpy(fadeL_.data(), outL, frames * sizeof(float));
  std::memcpy(fadeR_.data(), outR, frames * sizeof(float));
  next.process(outL, outR, frames);
  fading_.process(fadeL_.data(), fadeR_.data(), frames);
  const float step = 1.0f / static_cast<float>(fadeFrames_);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const float w = std::min(1.0f, static_cast<float>(fadeDone_ + i + 1) * step);
    outL[i] = fadeL_[i] + w * (outL[i] - fadeL_[i]);
    outR[i] = fadeR_[i] + w * (outR[i] - fadeR_[i]);
  }
  fadeDone_ += frames;
}

void LiveProcessor::process(const float* inL, const float* inR, float* outL, float* outR,
                            std::uint32_t frames) noexcept {
  if (frames == 0) return;
  const bool newChain = chains_.fetch();
  Processor* processor = inUse_;
  if (fadeDone_ >= fadeFrames_ && processors_.ready()) {
    // The processor in use is retired by the swap: a copy of it plays on through the crossfade,
    // and the new one carries on its gain, levels and limiter. Across sample rates (or from
    // nothing) the new one simply takes over. A newer offer waits for a running crossfade to end.
    // Once `current` has retired the old processor the control thread may free it at any moment:
    // from then on only the copy is read.
    const bool fromOld = inUse_ != nullptr;
    if (fromOld) fading_ = *inUse_;
    processor = processors_.current();
    fadeDone_ = fadeFrames_ = 0;
    if (fromOld && fading_.sampleRate() == processor->sampleRate()) {
      processor->continueFrom(fading_);
      fadeFrames_ = static_cast<std::uint32_t>(std::max(1L, std::lround(crossfadeSeconds * processor->sampleRate())));
    }
  }
  if (processor && (newChain || processor != inUse_)) {
    // Only the settings: the filters were designed with the processor, off this thread.
    processor->settings = chains_.current().settings;
    if (fadeDone_ < fadeFrames_) fading_.settings = processor->settings;
  }
  inUse_ = processor;
  if (outL != inL) std::memmove(outL, inL, frames * sizeof(float));
  if (outR != inR) std::memmove(outR, inR, frames * sizeof(float));
  if (processor) {
    std::uint32_t done = 0;
    while (done < frames && fadeDone_ < fadeFrames_) {
      const std::uint32_t n = std::min({frames - done, fadeChunk, fadeFrames_ - fadeDone_});
      crossfade(*processor, outL + done, outR + done, n);
      done += n;
    }
    if (done < frames) processor->process(outL + done, outR + done, frames - done);
    meter_.addReduction(processor->reduction());
  }
  meter_.add(outL, outR, frames);
}

}  // namespace quorel
