// The peak meters of streams that no processing node meters (`PeakMonitors`): for each watched
// stream a small passive capture of that stream's output (target.object = its serial,
// stream.monitor), whose audio callback keeps the loudest sample; desktop mixers meter streams
// the same way. The captures exist only while watched: `set({})` frees them all.
//
//   PeakMonitors monitors(reporter);
//   monitors.attach(core);
//   monitors.set({{"org.example.Radio", 48}});   // one capture on stream 48
//   monitors.take()                               // -> {{"org.example.Radio", 0.5}}: since the last take
//   monitors.set({});                             // nothing runs any more
//
// Loop thread or its lock held; the audio callbacks touch only their own atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <pipewire/pipewire.h>

#include "mixer/actions.h"
#include "mixer/pipewire/detail/loop.h"
#include "mixer/sound_server.h"

namespace quorel::detail {

class PeakMonitors {
 public:
  explicit PeakMonitors(Reporter& reporter);
  ~PeakMonitors();
  PeakMonitors(const PeakMonitors&) = delete;
  PeakMonitors& operator=(const PeakMonitors&) = delete;

  // The connection captures are made on (nullptr: none; `clear` first).
  void attach(pw_core* core) noexcept { core_ = core; }
  // Watches exactly these streams: new captures are made, those not listed freed.
  void set(std::span<const PeakWatch> watched);
  // The loudest sample per application since the last take (applications whose captures
  // delivered nothing are left out).
  [[nodiscard]] std::vector<SoundServer::StreamPeak> take();
  // Frees every capture now.
  void clear() noexcept;

 private:
  struct Monitor;
  std::unique_ptr<Monitor> make(const PeakWatch& watch);

  Reporter& reporter_;
  pw_core* core_ = nullptr;
  std::map<std::uint64_t, std::unique_ptr<Monitor>> monitors_;  // by stream serial
};

}  // namespace quorel::detail
