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

void LiveProcessor::setChain(const ProcessingChain& chain) noexcept {
  processors_.reclaim();
  chain_ = chain;
  chains_.publish(chain);
}

void LiveProcessor::setRate(double rate) {
  processors_.reclaim();
  if (!(rate > 0 && rate <= maxRate) || rate == rate_) return;
  rate_ = rate;
  auto processor = std::make_unique<Processor>(rate);
  chain_.applyTo(*processor);
  // Silence moves nothing but the gain smoothing (no level adapts below the gate, the filters
  // stay at rest), which then starts where the chain puts it.
  const auto frames = static_cast<std::size_t>(std::ceil(primeSeconds * rate));
  std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
  processor->process(left.data(), right.data(), static_cast<std::int64_t>(frames));
  processors_.offer(std::move(processor));
}

LevelMeter::Reading LiveProcessor::takeMeters() {
  processors_.reclaim();
  return meter_.take();
}

void LiveProcessor::process(const float* inL, const float* inR, float* outL, float* outR,
                            std::uint32_t frames) noexcept {
  if (frames == 0) return;
  const bool newChain = chains_.fetch();
  Processor* processor = processors_.current();
  if (processor && (newChain || processor != inUse_)) {
    const ProcessingChain& chain = chains_.current();
    // A new gain or switch (a sleep fade steps the gain every few seconds) only sets the
    // settings: the filters are designed again only when the equalisers or correction change.
    if (processor == inUse_ && chain.sameFilters(applied_)) {
      processor->settings = chain.settings;
    } else {
      chain.applyTo(*processor);
    }
    applied_ = chain;
  }
  inUse_ = processor;
  if (outL != inL) std::memmove(outL, inL, frames * sizeof(float));
  if (outR != inR) std::memmove(outR, inR, frames * sizeof(float));
  if (processor) {
    processor->process(outL, outR, frames);
    meter_.addReduction(processor->reduction());
  }
  meter_.add(outL, outR, frames);
}

}  // namespace quorel
