// Costs of the audio building blocks that run outside the audio path (coefficient design,
// parametric-text reading, model guessing) and of one section's per-sample step.
#include <array>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/audio/biquad.h"
#include "core/audio/headphone_correction.h"
#include "core/audio/headphones.h"

namespace {

using namespace quorel;

// Ten sections designed from a preset at 48 kHz: what an equaliser change costs.
void BM_EQLayout(benchmark::State& state) {
  std::array<Biquad, EQ::bandCount> bands;
  const auto gains = *EQ::preset("Voice");
  for (auto _ : state) {
    benchmark::DoNotOptimize(EQ::layout(bands, gains, 48000));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EQLayout);

// One 512-frame stereo buffer through the ten sections of a preset, sample by sample.
void BM_TenSectionsPerBuffer(benchmark::State& state) {
  std::array<Biquad, EQ::bandCount> bands;
  EQ::layout(bands, *EQ::preset("Voice"), 48000);
  std::vector<float> left(512), right(512), outLeft(512), outRight(512);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  for (auto& x : left) x = dist(rng);
  for (auto& x : right) x = dist(rng);
  for (auto _ : state) {
    for (std::size_t i = 0; i < left.size(); ++i) {
      float l = left[i], r = right[i];
      for (auto& b : bands) {
        if (b.isIdentity()) continue;
        l = b.filterLeft(l);
        r = b.filterRight(r);
      }
      outLeft[i] = l;
      outRight[i] = r;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(left.size()));
}
BENCHMARK(BM_TenSectionsPerBuffer);

void BM_CorrectionFromTable(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Headphones::correction("Sony WH-1000XM5"));
}
BENCHMARK(BM_CorrectionFromTable);

void BM_Guess(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Headphones::guess("Ada's AirPods Pro"));
}
BENCHMARK(BM_Guess);

}  // namespace
