// Speed of the stream processor at 48000 Hz with 512-frame buffers. Each benchmark times two
// contenders in the same run, alternating batches, and reports ns per frame of each and their ratio:
//   DefaultSettings        fast path vs. a plain copy of the two buffers   (vs_copy, goal <= 3)
//   FullChain              reference vs. fast path, 32 active sections     (speedup, goal >= 8)
//   FullChainAutoSpike     the same with autoLevel and spikeGuard          (speedup)
//   FullChainPortable      FullChain with the SSE2 kernels every x86-64 has (speedup)
//   DecayIntoSilence       silent buffers after the signal stops vs. loud  (silent_vs_loud, goal <= 1.25)
//   CascadeDenormals       the bare section cascade on a decaying tail, without vs. with
//                          flush-to-zero: what the flush saves              (unflushed_vs_flushed)
// Run: build/quorel_bench --benchmark_filter=Processor --benchmark_min_time=2
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/audio/detail/processor_core.h"
#include "core/audio/processor.h"

namespace quorel {
namespace {

using detail::ProcessorAccess;
// CPU time of this thread: the machines running this are shared, and wall time would count the
// other processes' turns.
struct Clock {
  using duration = std::chrono::nanoseconds;
  static std::chrono::nanoseconds now() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  }
};

constexpr double kRate = 48000;
constexpr std::int64_t kFrames = 512;

// A long stereo programme: noise and tones at a moderate level, with peaks that the limiter catches.
struct Programme {
  std::vector<float> left, right;
  Programme() {
    const std::size_t n = 1 << 17;
    left.resize(n), right.resize(n);
    std::mt19937 rng(42);
    std::normal_distribution<float> d(0, 0.15f);
    for (std::size_t i = 0; i < n; ++i) {
      const float t = static_cast<float>(i) / static_cast<float>(kRate);
      left[i] = d(rng) + 0.3f * std::sin(2 * 3.1415925f * 220 * t);
      right[i] = d(rng) + 0.3f * std::sin(2 * 3.1415925f * 331 * t);
    }
  }
};

const Programme& programme() {
  static const Programme p;
  return p;
}

// A buffer that walks through the programme.
struct Feed {
  std::vector<float> left = std::vector<float>(kFrames), right = std::vector<float>(kFrames);
  std::size_t at = 0;
  void next() {
    const Programme& p = programme();
    if (at + kFrames > p.left.size()) at = 0;
    std::memcpy(left.data(), p.left.data() + at, kFrames * sizeof(float));
    std::memcpy(right.data(), p.right.data() + at, kFrames * sizeof(float));
    at += kFrames;
  }
};

Processor fullChain(bool autoSpike) {
  Processor p(kRate);
  p.setEQ(std::vector<float>{6, -5, 4, -3, 2, -2, 3, -4, 5, -6});
  p.setSystemEQ(std::vector<float>{-2, 3, -4, 5, -6, 6, -5, 4, -3, 2});
  std::vector<float> packed{12, -6};
  for (int k = 0; k < 12; ++k) {
    packed.insert(packed.end(), {static_cast<float>(k % 3), 30.0f * static_cast<float>((k + 1) * (k + 1)), k % 2 ? -3.0f : 2.5f, 1.2f});
  }
  p.setCorrection(std::span<const float>(packed));
  p.settings.autoLevel = p.settings.spikeGuard = autoSpike;
  return p;
}

// Times `batch` calls of each contender per iteration and reports ns per frame and b / a.
template <class A, class B>
void compare(benchmark::State& state, const char* nameA, A&& a, const char* nameB, B&& b, const char* ratioName,
             int batch) {
  Clock::duration ta{}, tb{};
  std::int64_t calls = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < batch; ++i) a();
    const auto t1 = Clock::now();
    for (int i = 0; i < batch; ++i) b();
    const auto t2 = Clock::now();
    ta += t1 - t0, tb += t2 - t1;
    calls += batch;
  }
  const double frames = static_cast<double>(calls * kFrames);
  const double nsA = std::chrono::duration<double, std::nano>(ta).count() / frames;
  const double nsB = std::chrono::duration<double, std::nano>(tb).count() / frames;
  state.counters[std::string(nameA) + "_ns_per_frame"] = nsA;
  state.counters[std::string(nameB) + "_ns_per_frame"] = nsB;
  state.counters[ratioName] = nsB / nsA;
}

void DefaultSettings(benchmark::State& state) {
  Processor p(kRate);
  Feed in;
  in.next();  // stays as it is: within ±0.98 with default settings nothing changes
  std::vector<float> l2(kFrames), r2(kFrames);
  compare(
      state, "copy",
      [&] {
        std::memcpy(l2.data(), in.left.data(), kFrames * sizeof(float));
        std::memcpy(r2.data(), in.right.data(), kFrames * sizeof(float));
        benchmark::ClobberMemory();
      },
      "fast", [&] { p.process(in.left.data(), in.right.data(), kFrames); benchmark::ClobberMemory(); }, "vs_copy",
      64);
}

void FullChainWith(benchmark::State& state, bool autoSpike, detail::SimdLevel level = detail::bestSimdLevel()) {
  Processor fast = fullChain(autoSpike), ref = fullChain(autoSpike);
  Feed a, b;
  compare(
      state, "fast",
      [&] {
        a.next();
        ProcessorAccess::process(fast, a.left.data(), a.right.data(), kFrames, level);
        benchmark::DoNotOptimize(a.left.data());
      },
      "reference",
      [&] {
        b.next();
        ProcessorAccess::processReference(ref, b.left.data(), b.right.data(), kFrames);
        benchmark::DoNotOptimize(b.left.data());
      },
      "speedup", 8);
}

void FullChain(benchmark::State& state) { FullChainWith(state, false); }
void FullChainAutoSpike(benchmark::State& state) { FullChainWith(state, true); }
// The kernels every x86-64 runs (SSE2), for CPUs without AVX2.
void FullChainPortable(benchmark::State& state) { FullChainWith(state, false, detail::SimdLevel::portable); }

// After a loud stretch the signal stops; the silent buffers that follow (4 s of them, then the
// same stretch again) against loud buffers of the same chain.
void DecayIntoSilence(benchmark::State& state) {
  Processor loud = fullChain(true);
  Feed feed;
  for (int i = 0; i < 200; ++i) {
    feed.next();
    loud.process(feed.left.data(), feed.right.data(), kFrames);
  }
  const Processor stopped = loud;
  Processor quiet = stopped;
  std::vector<float> l(kFrames), r(kFrames);
  int silentBuffers = 0;
  compare(
      state, "loud",
      [&] {
        feed.next();
        loud.process(feed.left.data(), feed.right.data(), kFrames);
        benchmark::DoNotOptimize(feed.left.data());
      },
      "silent",
      [&] {
        if (++silentBuffers == 375) quiet = stopped, silentBuffers = 0;  // 4 s
        std::memset(l.data(), 0, kFrames * sizeof(float));
        std::memset(r.data(), 0, kFrames * sizeof(float));
        quiet.process(l.data(), r.data(), kFrames);
        benchmark::DoNotOptimize(l.data());
      },
      "silent_vs_loud", 8);
}

// The section cascade alone on a decaying tail, with the caller's floating-point modes (denormals
// on) against the flush that `process` sets.
void CascadeDenormals(benchmark::State& state) {
  Processor start = fullChain(false);
  Feed feed;
  for (int i = 0; i < 50; ++i) {
    feed.next();
    start.process(feed.left.data(), feed.right.data(), kFrames);
  }
  // Let the tail decay until the states are far below the normal range.
  std::vector<float> l(kFrames), r(kFrames);
  for (int i = 0; i < 600; ++i) {
    std::memset(l.data(), 0, kFrames * sizeof(float)), std::memset(r.data(), 0, kFrames * sizeof(float));
    std::array<Biquad*, Processor::maxSections> s;
    const int n = ProcessorAccess::activeSections(start, s);
    detail::runCascade(detail::bestSimdLevel(), std::span<Biquad* const>(s.data(), static_cast<std::size_t>(n)),
                       false, 1, l.data(), r.data(), kFrames);
  }
  const auto run = [&](bool flush) {
    Processor p = start;
    std::memset(l.data(), 0, kFrames * sizeof(float)), std::memset(r.data(), 0, kFrames * sizeof(float));
    std::array<Biquad*, Processor::maxSections> s;
    const int n = ProcessorAccess::activeSections(p, s);
    const std::span<Biquad* const> sections(s.data(), static_cast<std::size_t>(n));
    if (flush) {
      detail::FlushDenormals guard;
      detail::runCascade(detail::bestSimdLevel(), sections, false, 1, l.data(), r.data(), kFrames);
    } else {
      detail::runCascade(detail::bestSimdLevel(), sections, false, 1, l.data(), r.data(), kFrames);
    }
    benchmark::DoNotOptimize(l.data());
  };
  compare(state, "flushed", [&] { run(true); }, "unflushed", [&] { run(false); },
          "unflushed_vs_flushed", 8);
}

BENCHMARK(DefaultSettings)->Name("Processor/DefaultSettings");
BENCHMARK(FullChain)->Name("Processor/FullChain");
BENCHMARK(FullChainAutoSpike)->Name("Processor/FullChainAutoSpike");
BENCHMARK(FullChainPortable)->Name("Processor/FullChainPortable");
BENCHMARK(DecayIntoSilence)->Name("Processor/DecayIntoSilence");
BENCHMARK(CascadeDenormals)->Name("Processor/CascadeDenormals");

}  // namespace
}  // namespace quorel
