// RemoteAPI::parse on a growing connection buffer and RemoteAPI::sameSecret, each beside a
// reference measured in the same run.
//
//   build/quorel_bench --benchmark_filter='Remote'
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include <benchmark/benchmark.h>

#include "core/remote/remote_api.h"

namespace {

using quorel::RemoteAPI::parse;
using quorel::RemoteAPI::sameSecret;

constexpr std::string_view endOfHead = "\r\n\r\n";

// 16 KiB of a head whose blank line has not arrived yet: what a listener holds while a slow
// client writes. Kind 0: ordinary header lines; 1: only CRs; 2: "\r\n\rx" over and over.
std::string openHead(std::int64_t kind) {
  constexpr std::size_t size = 16 << 10;
  std::string head;
  if (kind == 0) {
    head = "POST /command?token=k7x2mq9abc HTTP/1.1\r\n";
    while (head.size() < size) head += "X-Padding: abcdefghijklmnopqrstuvwxyz0123456789\r\n";
  } else if (kind == 1) {
    head.assign(size, '\r');
  } else {
    while (head.size() < size) head += "\r\n\rx";
  }
  head.resize(size);
  return head;
}

// The listener's call after each read while the head is still open: every byte is searched.
void RemoteParseOpenHead(benchmark::State& state) {
  std::string bytes = openHead(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(parse(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(RemoteParseOpenHead)->ArgName("kind")->DenseRange(0, 2);

// References: a plain element-by-element search and a Boyer–Moore–Horspool search.
void RemoteReferenceNaiveSearch(benchmark::State& state) {
  std::string bytes = openHead(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::search(bytes.begin(), bytes.end(), endOfHead.begin(), endOfHead.end()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(RemoteReferenceNaiveSearch)->ArgName("kind")->DenseRange(0, 2);

void RemoteReferenceHorspool(benchmark::State& state) {
  std::string bytes = openHead(state.range(0));
  const std::boyer_moore_horspool_searcher searcher(endOfHead.begin(), endOfHead.end());
  for (auto _ : state) benchmark::DoNotOptimize(searcher(bytes.begin(), bytes.end()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(RemoteReferenceHorspool)->ArgName("kind")->DenseRange(0, 2);

// A complete request with a 1 KiB body: the final call, which builds the Request.
void RemoteParseComplete(benchmark::State& state) {
  std::string bytes =
      "POST /command?token=k7x2mq9abc&x=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
      "Content-Type: application/json\r\nContent-Length: 1024\r\n\r\n" +
      std::string(1024, 'b');
  for (auto _ : state) benchmark::DoNotOptimize(parse(bytes));
}
BENCHMARK(RemoteParseComplete);

// sameSecret takes the same time wherever the texts differ; memcmp, a reference, stops early.
std::pair<std::string, std::string> secrets(bool differAtEnd) {
  std::string a(4096, 'k'), b = a;
  (differAtEnd ? b.back() : b.front()) = 'x';
  return {a, b};
}

void RemoteSameSecret(benchmark::State& state) {
  auto [a, b] = secrets(state.range(0) != 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(sameSecret(a, b));
  }
}
BENCHMARK(RemoteSameSecret)->ArgName("differsAtEnd")->Arg(0)->Arg(1);

// A reference that keeps the same promise a byte at a time.
bool sameSecretByBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned int difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    asm volatile("" : "+r"(difference));
  }
  return difference == 0;
}

void RemoteReferenceSameSecretByBytes(benchmark::State& state) {
  auto [a, b] = secrets(state.range(0) != 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(sameSecretByBytes(a, b));
  }
}
BENCHMARK(RemoteReferenceSameSecretByBytes)->ArgName("differsAtEnd")->Arg(0)->Arg(1);

void RemoteReferenceMemcmp(benchmark::State& state) {
  auto [a, b] = secrets(state.range(0) != 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), a.size()));
  }
}
BENCHMARK(RemoteReferenceMemcmp)->ArgName("differsAtEnd")->Arg(0)->Arg(1);

}  // namespace
