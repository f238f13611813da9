// The stream processor under settings, equalisers and a correction drawn from the input, fed the
// rest of the input as finite samples in buffers of drawn lengths. Every SIMD level the CPU has and
// the per-frame reference run side by side: their outputs are the same bits, and every output
// sample is finite and within the limiter ceiling.
#include <cmath>
#include <cstring>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "core/audio/detail/processor_core.h"
#include "core/audio/processor.h"

namespace {

using quorel::Processor;
using quorel::detail::ProcessorAccess;
using quorel::detail::SimdLevel;

constexpr SimdLevel kLevels[] = {SimdLevel::portable, SimdLevel::avx2, SimdLevel::avx512};

bool withinCeiling(const std::vector<float>& samples) {
  for (float x : samples)
    if (!(std::fabs(x) <= Processor::ceiling)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  constexpr double rates[] = {8000, 22050, 44100, 48000, 96000, 192000};
  const double rate = in.PickValueInArray(rates);
  const Processor::Settings settings{.gain = in.ConsumeFloatingPoint<float>(),
                                     .muted = in.ConsumeBool(),
                                     .balance = in.ConsumeFloatingPoint<float>(),
                                     .mono = in.ConsumeBool(),
                                     .autoLevel = in.ConsumeBool(),
                                     .spikeGuard = in.ConsumeBool()};
  auto gains = [&] {
    std::vector<float> g(in.ConsumeIntegralInRange<std::size_t>(0, 12));
    for (auto& x : g) x = in.ConsumeFloatingPointInRange<float>(-20, 20);
    return g;
  };
  const std::vector<float> eq = gains(), systemEQ = gains();
  std::vector<float> packed(in.ConsumeIntegralInRange<std::size_t>(0, Processor::packedCorrectionSize));
  for (auto& x : packed) x = in.ConsumeFloatingPoint<float>();
  if (!packed.empty()) packed[0] = static_cast<float>(in.ConsumeIntegralInRange<int>(-1, 14));

  // One processor for the reference, then one per level the CPU supports.
  std::vector<Processor> processors;
  std::vector<SimdLevel> levels;
  for (SimdLevel level : kLevels)
    if (quorel::detail::supports(level)) levels.push_back(level);
  processors.reserve(levels.size() + 1);
  for (std::size_t k = 0; k <= levels.size(); ++k) {
    Processor& p = processors.emplace_back(rate);
    p.settings = settings;
    p.setEQ(eq);
    p.setSystemEQ(systemEQ);
    p.setCorrection(packed);
  }

  const auto frames = in.ConsumeIntegralInRange<std::size_t>(1, 1024);
  const float scale = in.PickValueInArray({1.0f, 1e-3f, 1e3f, 1e30f});
  std::vector<float> left(frames), right(frames), refLeft(frames), refRight(frames), l(frames), r(frames);
  for (int buffer = 0; buffer < 8 && in.remaining_bytes() > 0; ++buffer) {
    for (std::size_t i = 0; i < frames; ++i) {
      left[i] = scale * in.ConsumeIntegral<std::int16_t>() / 32768.0f;
      right[i] = scale * in.ConsumeIntegral<std::int16_t>() / 32768.0f;
    }
    refLeft = left, refRight = right;
    ProcessorAccess::processReference(processors[0], refLeft.data(), refRight.data(), static_cast<std::int64_t>(frames));
    if (!withinCeiling(refLeft) || !withinCeiling(refRight)) std::abort();
    for (std::size_t k = 0; k < levels.size(); ++k) {
      l = left, r = right;
      ProcessorAccess::process(processors[k + 1], l.data(), r.data(), static_cast<std::int64_t>(frames), levels[k]);
      if (std::memcmp(l.data(), refLeft.data(), frames * sizeof(float)) != 0 ||
          std::memcmp(r.data(), refRight.data(), frames * sizeof(float)) != 0)
        std::abort();
    }
  }
  return 0;
}
