// Native-messaging input, against memcpy of the same bytes measured in the same iteration.
//
// Host*: a host's read loop. The stream arrives in reads of at most 64 KiB (a pipe's capacity),
// each modelled by a memcpy from the stream into the host's buffer; after every read the host takes
// the complete frames and handles each payload (counts it and adds up its size).
//   HostReader: NativeMessage::Reader (room, read into it, commit, take), one reader for the run.
//   HostStringTake: a std::string grown by each read, then NativeMessage::take on it.
// Both hosts live for the whole run, like a host process that has read such streams before: one
// untimed stream warms them. A stream that ends inside a frame gets that frame's remaining bytes
// untimed after the measurement, so each iteration starts at a frame boundary.
//
// Take*: one NativeMessage::take of a whole buffer, refilled untimed before each call.
//
// The reported time is the host's (or take's); the counters give both means and
// ratio = host / memcpy, where the memcpy copies the stream into a destination written before
// (no page faults).
//   build/quorel_bench --benchmark_filter='Host|Take' --benchmark_repetitions=5
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "core/browser/native_message.h"

namespace {

namespace NM = quorel::NativeMessage;
using Clock = std::chrono::steady_clock;
constexpr std::size_t readSize = 65536;

void append(std::string& out, std::size_t payloadSize) {
  const auto n = static_cast<std::uint32_t>(payloadSize);
  out.append(reinterpret_cast<const char*>(&n), 4);
  out.append(payloadSize, 'x');
}

struct Stream {
  std::string bytes;
  std::string rest;  // what completes the last frame (fed untimed)
  std::size_t payloads = 0;
};

// 2^20 frames of 64 bytes (4-byte header, 60-byte payload): 64 MiB.
const Stream& smallFrames() {
  static const Stream s = [] {
    Stream out;
    out.bytes.reserve(64u << 20);
    for (std::size_t i = 0; i < (1u << 20); ++i) append(out.bytes, 60);
    out.payloads = 1u << 20;
    return out;
  }();
  return s;
}

// One frame whose payload is the largest accepted: 64 MiB and 4 bytes.
const Stream& oneFrame() {
  static const Stream s = [] {
    Stream out;
    append(out.bytes, NM::maxIncoming);
    out.payloads = 1;
    return out;
  }();
  return s;
}

// 32 MiB of small frames followed by the first 40 MiB of a 64 MiB frame still arriving.
const Stream& framesThenUnfinished() {
  static const Stream s = [] {
    Stream out;
    for (std::size_t i = 0; i < (1u << 19); ++i) append(out.bytes, 60);
    append(out.bytes, NM::maxIncoming);
    out.rest.assign(out.bytes.size() - (32u << 20) - (40u << 20), 'y');
    out.bytes.resize((32u << 20) + (40u << 20));
    out.payloads = 1u << 19;
    return out;
  }();
  return s;
}

const Stream& stream(std::int64_t i) { return i == 0 ? smallFrames() : i == 1 ? oneFrame() : framesThenUnfinished(); }

struct Handled {
  std::size_t payloads = 0;
  std::size_t bytes = 0;

  template <class Payloads>
  void add(const Payloads& list) {
    for (std::string_view payload : list) {
      ++payloads;
      bytes += payload.size();
    }
  }
};

class ReaderHost {
 public:
  bool read(std::string_view bytes, Handled& handled) {
    for (std::size_t at = 0; at < bytes.size();) {
      const std::span<char> room = reader_.room();
      const std::size_t n = std::min({readSize, room.size(), bytes.size() - at});
      std::memcpy(room.data(), bytes.data() + at, n);
      at += n;
      reader_.commit(n);
      auto payloads = reader_.take();
      if (!payloads) return false;
      handled.add(*payloads);
    }
    return true;
  }

 private:
  NM::Reader reader_;
};

class StringHost {
 public:
  bool read(std::string_view bytes, Handled& handled) {
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t n = std::min(readSize, bytes.size() - at);
      buffer_.append(bytes.data() + at, n);
      at += n;
      auto payloads = NM::take(buffer_);
      if (!payloads) return false;
      handled.add(*payloads);
    }
    return true;
  }

 private:
  std::string buffer_;
};

void report(benchmark::State& state, double seconds, double copySeconds, std::size_t bytes) {
  const double n = static_cast<double>(state.iterations());
  state.counters["host_ms"] = seconds / n * 1e3;
  state.counters["memcpy_ms"] = copySeconds / n * 1e3;
  state.counters["ratio"] = seconds / copySeconds;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

template <class Host>
void hostAgainstMemcpy(benchmark::State& state) {
  const Stream& s = stream(state.range(0));
  std::string destination(s.bytes.size(), '\0');
  Host host;
  Handled warmUp;
  if (!host.read(s.bytes, warmUp) || !host.read(s.rest, warmUp)) state.SkipWithError("the stream broke");
  double hostSeconds = 0;
  double copySeconds = 0;
  for (auto _ : state) {
    Handled handled;
    const auto t0 = Clock::now();
    const bool read = host.read(s.bytes, handled);
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(handled);
    std::memcpy(destination.data(), s.bytes.data(), s.bytes.size());
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    Handled last;
    if (!read || !host.read(s.rest, last) || handled.payloads != s.payloads) state.SkipWithError("wrong payloads");
    const double hostTime = std::chrono::duration<double>(t1 - t0).count();
    hostSeconds += hostTime;
    copySeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(hostTime);
  }
  report(state, hostSeconds, copySeconds, s.bytes.size());
}

// A host's first stream: a new reader, so its block is fresh memory whose pages fault in as the
// reads fill it; the memcpy reference copies into a fresh block too.
void firstStreamAgainstMemcpy(benchmark::State& state) {
  const Stream& s = stream(state.range(0));
  double hostSeconds = 0;
  double copySeconds = 0;
  for (auto _ : state) {
    auto host = std::make_unique<ReaderHost>();
    Handled handled;
    const auto t0 = Clock::now();
    const bool read = host->read(s.bytes, handled);
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(handled);
    auto destination = std::make_unique_for_overwrite<char[]>(s.bytes.size());
    std::memcpy(destination.get(), s.bytes.data(), s.bytes.size());
    benchmark::DoNotOptimize(destination.get());
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    if (!read || handled.payloads != s.payloads) state.SkipWithError("wrong payloads");
    const double hostTime = std::chrono::duration<double>(t1 - t0).count();
    hostSeconds += hostTime;
    copySeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(hostTime);
  }
  report(state, hostSeconds, copySeconds, s.bytes.size());
}

void takeAgainstMemcpy(benchmark::State& state) {
  const Stream& s = stream(state.range(0));
  std::string destination(s.bytes.size(), '\0');
  std::string buffer;
  double takeSeconds = 0;
  double copySeconds = 0;
  for (auto _ : state) {
    buffer.assign(s.bytes);
    const auto t0 = Clock::now();
    auto payloads = NM::take(buffer);
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(payloads);
    std::memcpy(destination.data(), s.bytes.data(), s.bytes.size());
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    if (!payloads || payloads->size() != s.payloads) state.SkipWithError("take gave the wrong payloads");
    const double takeTime = std::chrono::duration<double>(t1 - t0).count();
    takeSeconds += takeTime;
    copySeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(takeTime);
  }
  report(state, takeSeconds, copySeconds, s.bytes.size());
}

void BM_HostReader(benchmark::State& state) { hostAgainstMemcpy<ReaderHost>(state); }
void BM_HostReaderFirstStream(benchmark::State& state) { firstStreamAgainstMemcpy(state); }
void BM_HostStringTake(benchmark::State& state) { hostAgainstMemcpy<StringHost>(state); }
void BM_Take(benchmark::State& state) { takeAgainstMemcpy(state); }

// Streams: 0 = 2^20 small frames, 1 = one 64 MiB frame, 2 = small frames, then an unfinished frame.
// A fixed number of iterations: each one moves 64–72 MiB, and the untimed work can outweigh the
// timed one.
BENCHMARK(BM_HostReader)->ArgName("stream")->DenseRange(0, 2)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostReaderFirstStream)->ArgName("stream")->DenseRange(0, 2)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostStringTake)->ArgName("stream")->DenseRange(0, 2)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Take)->ArgName("stream")->DenseRange(0, 2)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
