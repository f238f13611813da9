// NativeMessage::take on a 64 MiB receive buffer, against memcpy of the same bytes in the same run.
//
// Each iteration refills the buffer (untimed), times one take of the whole buffer, then times one
// memcpy of the same bytes into a destination that was written before (no page faults). The
// reported time is take's; the counters give both means and ratio = take / memcpy.
//   build/quorel_bench --benchmark_filter=Take
#include <chrono>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "core/browser/native_message.h"

namespace {

using quorel::NativeMessage::take;
constexpr std::size_t mebibytes64 = 64u << 20;

void append(std::string& out, std::size_t payloadSize) {
  const auto n = static_cast<std::uint32_t>(payloadSize);
  out.append(reinterpret_cast<const char*>(&n), 4);
  out.append(payloadSize, 'x');
}

// 2^20 frames of 64 bytes (4-byte header, 60-byte payload): 64 MiB.
std::string smallFrames() {
  std::string s;
  s.reserve(mebibytes64);
  for (std::size_t i = 0; i < (1u << 20); ++i) append(s, 60);
  return s;
}

// One frame whose payload is the largest accepted: 64 MiB and 4 bytes.
std::string oneFrame() {
  std::string s;
  append(s, quorel::NativeMessage::maxIncoming);
  return s;
}

// 32 MiB of small frames followed by the first 40 MiB of a frame still arriving: more bytes stay than
// are consumed, so the consumed frames are copied out and the rest moved to the front.
std::string framesThenUnfinished() {
  std::string s;
  for (std::size_t i = 0; i < (1u << 19); ++i) append(s, 60);
  const auto n = static_cast<std::uint32_t>(quorel::NativeMessage::maxIncoming);
  s.append(reinterpret_cast<const char*>(&n), 4);
  s.append((40u << 20) - 4, 'y');
  return s;
}

void takeAgainstMemcpy(benchmark::State& state, const std::string& source, std::size_t expectedPayloads) {
  using Clock = std::chrono::steady_clock;
  std::string destination(source.size(), '\0');
  std::string buffer;
  double takeSeconds = 0;
  double copySeconds = 0;
  for (auto _ : state) {
    buffer.assign(source);
    const auto t0 = Clock::now();
    auto payloads = take(buffer);
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(payloads);
    std::memcpy(destination.data(), source.data(), source.size());
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    if (!payloads || payloads->size() != expectedPayloads) state.SkipWithError("take gave the wrong payloads");
    const double takeTime = std::chrono::duration<double>(t1 - t0).count();
    takeSeconds += takeTime;
    copySeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(takeTime);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["take_ms"] = takeSeconds / n * 1e3;
  state.counters["memcpy_ms"] = copySeconds / n * 1e3;
  state.counters["ratio"] = takeSeconds / copySeconds;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

void BM_TakeMillionSmallFrames(benchmark::State& state) {
  static const std::string source = smallFrames();
  takeAgainstMemcpy(state, source, 1u << 20);
}

void BM_TakeOne64MiBFrame(benchmark::State& state) {
  static const std::string source = oneFrame();
  takeAgainstMemcpy(state, source, 1);
}

void BM_TakeFramesBeforeUnfinishedFrame(benchmark::State& state) {
  static const std::string source = framesThenUnfinished();
  takeAgainstMemcpy(state, source, 1u << 19);
}

// A fixed number of iterations: take's own time can be tiny next to the untimed refill of 64 MiB.
BENCHMARK(BM_TakeMillionSmallFrames)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TakeOne64MiBFrame)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TakeFramesBeforeUnfinishedFrame)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace
