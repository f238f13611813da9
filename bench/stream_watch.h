// What the latency tools (bench/mixer/latency.cc, bench/panel/latency.cc) share: `StreamWatch`, a
// second PipeWire client that sees an application's stream volume as any other client would, and
// `report`, the percentile line they print.
//
//   bench::StreamWatch watch;
//   if (auto c = watch.connect(); !c) fail(c.error());      // the server at $XDG_RUNTIME_DIR/pipewire-0
//   watch.waitFor([&](const Graph& g) { return bench::StreamWatch::gain(g, "org.example.Radio") == 0.125f; },
//                 bench::Clock::now() + std::chrono::seconds(2));   // -> true once its Props hold it
//   bench::report("command -> Props", {1.2, 0.9, 3.4});
//       // prints "command -> Props: n=3 p50=1.20 ms p90=3.40 ms p99=3.40 ms max=3.40 ms"
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mixer/graph.h"
#include "mixer/pipewire/pipewire_server.h"

namespace quorel::bench {

using Clock = std::chrono::steady_clock;

class StreamWatch {
 public:
  StreamWatch()
      : server_(makePipeWireServer(
            [this] {
              std::lock_guard lock(mutex_);
              changed_ = true;
              wake_.notify_all();
            },
            nullptr)) {}
  StreamWatch(const StreamWatch&) = delete;
  StreamWatch& operator=(const StreamWatch&) = delete;

  std::expected<void, std::string> connect() { return server_->connect(); }

  // Waits until `condition` holds for a snapshot of the graph; false once `deadline` passed first.
  bool waitFor(const std::function<bool(const Graph&)>& condition, Clock::time_point deadline) {
    for (;;) {
      if (condition(server_->snapshot())) return true;
      std::unique_lock lock(mutex_);
      if (!wake_.wait_until(lock, deadline, [this] { return changed_; })) return false;
      changed_ = false;
    }
  }

  // The first channel's volume in the Props of `app`'s first stream that has some.
  static std::optional<float> gain(const Graph& graph, std::string_view app) {
    for (const Graph::Stream& s : graph.streams) {
      if (applicationKey(s.properties) == app && s.props && !s.props->channelVolumes.empty()) {
        return s.props->channelVolumes[0];
      }
    }
    return std::nullopt;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool changed_ = false;
  std::unique_ptr<SoundServer> server_;  // last: its callback uses the members above
};

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Prints "WHAT: n=… p50=… ms p90=… ms p99=… ms max=… ms" (nothing for no values).
inline void report(const char* what, std::vector<double> v) {
  if (v.empty()) return;
  std::sort(v.begin(), v.end());
  auto at = [&](double q) {
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
  };
  std::printf("%s: n=%zu p50=%.2f ms p90=%.2f ms p99=%.2f ms max=%.2f ms\n", what, v.size(), at(0.5), at(0.9), at(0.99),
              v.back());
}

}  // namespace quorel::bench
