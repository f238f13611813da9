// The stream processor under settings, equalisers and a correction drawn from the input, fed the
// rest of the input as finite samples in buffers of drawn lengths: every output sample is finite
// and within the limiter ceiling.
#include <cmath>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "core/audio/processor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  constexpr double rates[] = {8000, 22050, 44100, 48000, 96000, 192000};
  quorel::Processor p(in.PickValueInArray(rates));
  p.settings = {.gain = in.ConsumeFloatingPoint<float>(),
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
  p.setEQ(gains());
  p.setSystemEQ(gains());
  std::vector<float> packed(in.ConsumeIntegralInRange<std::size_t>(0, quorel::Processor::packedCorrectionSize));
  for (auto& x : packed) x = in.ConsumeFloatingPoint<float>();
  if (!packed.empty()) packed[0] = in.ConsumeIntegralInRange<int>(-1, 14);
  p.setCorrection(packed);

  const auto frames = in.ConsumeIntegralInRange<std::size_t>(1, 1024);
  const float scale = in.PickValueInArray({1.0f, 1e-3f, 1e3f, 1e30f});
  std::vector<float> left(frames), right(frames);
  for (int buffer = 0; buffer < 8 && in.remaining_bytes() > 0; ++buffer) {
    for (std::size_t i = 0; i < frames; ++i) {
      left[i] = scale * in.ConsumeIntegral<std::int16_t>() / 32768.0f;
      right[i] = scale * in.ConsumeIntegral<std::int16_t>() / 32768.0f;
    }
    p.process(left.data(), right.data(), static_cast<std::int64_t>(frames));
    for (std::size_t i = 0; i < frames; ++i)
      if (!(std::fabs(left[i]) <= quorel::Processor::ceiling) || !(std::fabs(right[i]) <= quorel::Processor::ceiling)) std::abort();
  }
  return 0;
}
