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
#include <optional>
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

// One measurement: each iteration calls `prepare` (untimed), times `run`, which gives the number of
// payloads it handled (nothing for a broken stream), then times `copy`, the memcpy reference, and
// finally calls `finish` (untimed), which says whether all went well.
template <class Prepare, class Run, class Copy, class Finish>
void againstMemcpy(benchmark::State& state, const Stream& s, Prepare prepare, Run run, Copy copy, Finish finish) {
  double seconds = 0;
  double copySeconds = 0;
  for (auto _ : state) {
    prepare();
    const auto t0 = Clock::now();
    const std::optional<std::size_t> payloads = run();
    const auto t1 = Clock::now();
    copy();
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    if (payloads != s.payloads || !finish()) state.SkipWithError("wrong payloads");
    const double time = std::chrono::duration<double>(t1 - t0).count();
    seconds += time;
    copySeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(time);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["host_ms"] = seconds / n * 1e3;
  state.counters["memcpy_ms"] = copySeconds / n * 1e3;
  state.counters["ratio"] = seconds / copySeconds;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes.size()));
}

// The number of payloads `host` handled in `bytes`, or nothing when the stream broke.
template <class Host>
std::optional<std::size_t> handle(Host& host, std::string_view bytes) {
  Handled handled;
  if (!host.read(bytes, handled)) return std::nullopt;
  benchmark::DoNotOptimize(handled);
  return handled.payloads;
}

template <class Host>
void hostAgainstMemcpy(benchmark::State& state) {
  const Stream& s = stream(state.range(0));
  std::string destination(s.bytes.size(), '\0');
  Host host;
  if (!handle(host, s.bytes) || !handle(host, s.rest)) state.SkipWithError("the stream broke");
  againstMemcpy(
      state, s, [] {}, [&] { return handle(host, s.bytes); },
      [&] { std::memcpy(destination.data(), s.bytes.data(), s.bytes.size()); },
      [&] { return handle(host, s.rest).has_value(); });
}

// A host's first stream: a new reader, so its block is fresh memory whose pages fault in as the
// reads fill it; the memcpy reference copies into a fresh block too.
void firstStreamAgainstMemcpy(benchmark::State& state) {
  const Stream& s = stream(state.range(0));
  std::unique_ptr<ReaderHost> host;
  std::unique_ptr<char[]> destination;
  againstMemcpy(
      state, s,
      [&] {
        host = std::make_unique<ReaderHost>();
        destination.reset();
      },
      [&] { return handle(*host, s.bytes); },
      [&] {
        destination = std::make_unique_for_overwrite<char[]>(s.bytes.size());
        std::memcpy(destination.get(), s.bytes.data(), s.bytes.size());
      },
      [] { return true; });
}

void takeAgainstMemcpy(benchmark::State& state) {
  const Stream& s = stream(state.range(0));
  std::string destination(s.bytes.size(), '\0');
  std::string buffer;
  std::optional<NM::Payloads> payloads;  // freed untimed
  againstMemcpy(
      state, s,
      [&] {
        payloads.reset();
        buffer.assign(s.bytes);
      },
      [&]() -> std::optional<std::size_t> {
        payloads = NM::take(buffer);
        if (!payloads) return std::nullopt;
        return payloads->size();
      },
      [&] { std::memcpy(destination.data(), s.bytes.data(), s.bytes.size()); }, [] { return true; });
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
