/*
 * Measures how loud chosen streams play by recording each one with a passive two-channel capture.
 * `set` compares the wanted streams with the captures it holds, keeping, making or freeing them;
 * `make` builds one, which needs a core attached beforehand. From then on the audio thread raises
 * a peak in the capture's atomics, and `take` empties these on the loop's side and merges them by
 * application. The two threads share nothing else while a capture runs, so only freeing one has to
 * wait for the audio thread.
 */
#include "mixer/pipewire/detail/peak_monitors.h"

#include <algorithm>
#include <cmath>

#include <spa/param/audio/format-utils.h>
#include <spa/param/audio/raw.h>
#include <spa/pod/builder.h>

#include "mixer/pipewire/pipewire_server.h"

namespace quorel::detail {

namespace {

constexpr std::size_t formatPodBytes = 1024;
constexpr std::uint32_t channels = 2;

// Runs on the data loop; returning from a blocking invoke of it means every callback that was
// running there has ended.
int barrier(spa_loop*, bool, std::uint32_t, const void*, std::size_t, void*) { return 0; }

}  // namespace

// Must stay at one address, since the listener holds a pointer to it; the maps own it through
// `unique_ptr`, so passing it between them does not move it.
struct PeakMonitors::Monitor {
  std::string app;
  pw_stream* stream = nullptr;
  pw_loop* dataLoop = nullptr;
  Hook hook;
  std::atomic<bool> running{false};
  std::atomic<float> peak{0};        // the loudest sample since the last take
  std::atomic<bool> delivered{false};  // audio came since the last take

  Monitor() = default;
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;
  ~Monitor() {
    if (!stream) return;
    hook.remove();
    running.store(false, std::memory_order_release);
    // The cleared flag turns later callbacks away, and this blocking call waits out one already
    // past its check, so none is using the stream when it is destroyed.
    if (dataLoop) pw_loop_invoke(dataLoop, &barrier, 0, nullptr, 0, true, nullptr);
    pw_stream_disconnect(stream);
    pw_stream_destroy(stream);
  }

  // Audio thread: the loudest sample of every captured buffer; no allocation, no lock.
  static void onProcess(void* data) noexcept {
    auto* self = static_cast<Monitor*>(data);
    if (!self->running.load(std::memory_order_acquire)) return;
    while (pw_buffer* b = pw_stream_dequeue_buffer(self->stream)) {
      float loudest = 0;
      const spa_buffer* sb = b->buffer;
      for (std::uint32_t c = 0; c < std::min(sb->n_datas, channels); ++c) {
        const spa_data& d = sb->datas[c];
        if (!d.data || !d.chunk) continue;
        // Clamping the offset first keeps `maxsize - offset` from wrapping below zero. With
        // maxsize 4096, offset 1024 and size 4096, 3072 bytes are left, so 768 samples are read.
        const std::uint32_t offset = std::min(d.chunk->offset, d.maxsize);
        const std::uint32_t frames = std::min(d.chunk->size, d.maxsize - offset) / sizeof(float);
        const auto* samples = static_cast<const float*>(SPA_PTROFF(d.data, offset, void));
        for (std::uint32_t i = 0; i < frames; ++i) loudest = std::max(loudest, std::fabs(samples[i]));
      }
      pw_stream_queue_buffer(self->stream, b);
      float seen = self->peak.load(std::memory_order_relaxed);
      // A failed exchange reloads `seen`. If `take` resets 0.3 to 0 just before 0.5 is stored, the
      // retry compares with 0 and still stores 0.5.
      while (loudest > seen && !self->peak.compare_exchange_weak(seen, loudest, std::memory_order_relaxed)) {
      }
      // Set for silence too, so `take` can tell a peak of 0 from a capture that got no buffers.
      self->delivered.store(true, std::memory_order_relaxed);
    }
  }
};

PeakMonitors::PeakMonitors(Reporter& reporter) : reporter_(reporter) {}

PeakMonitors::~PeakMonitors() { clear(); }

std::unique_ptr<PeakMonitors::Monitor> PeakMonitors::make(const PeakWatch& watch) {
  auto m = std::make_unique<Monitor>();
  m->app = watch.app;
  const std::string serial = std::to_string(watch.stream);
  const std::string name = "quorel.peak." + serial;
  // Passive: it keeps nothing running; no reconnection: when the stream goes, it records nothing
  // else (never the microphone); no stored target for WirePlumber to hand to other streams.
  pw_properties* props = pw_properties_new(
      PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_NODE_NAME, name.c_str(),
      PW_KEY_NODE_DESCRIPTION, "Quorel level meter", PW_KEY_TARGET_OBJECT, serial.c_str(), PW_KEY_STREAM_MONITOR,
      "true", PW_KEY_NODE_PASSIVE, "true", PW_KEY_NODE_DONT_RECONNECT, "true", ownNodeKey, watch.app.c_str(),
      "state.restore-target", "false", "state.restore-props", "false", nullptr);
  m->stream = pw_stream_new(core_, name.c_str(), props);
  if (!m->stream) return nullptr;
  m->dataLoop = pw_data_loop_get_loop(pw_context_get_data_loop(pw_core_get_context(core_)));
  // Static because the hook keeps a pointer to this table after `make` returns.
  static constexpr pw_stream_events events{
      .version = PW_VERSION_STREAM_EVENTS,
      .destroy = nullptr,
      .state_changed = nullptr,
      .control_info = nullptr,
      .io_changed = nullptr,
      .param_changed = nullptr,
      .add_buffer = nullptr,
      .remove_buffer = nullptr,
      .process = &Monitor::onProcess,
      .drained = nullptr,
      .command = nullptr,
      .trigger_done = nullptr,
  };
  pw_stream_add_listener(m->stream, m->hook.get(), &events, m.get());
  // Set before connecting, so that the first buffers are not turned away.
  m->running.store(true, std::memory_order_release);
  std::uint8_t buffer[formatPodBytes];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  spa_audio_info_raw info{};
  // Planar floats put each channel in its own `datas` entry, as `onProcess` expects. The rate
  // stays 0, which leaves it open.
  info.format = SPA_AUDIO_FORMAT_F32P;
  info.channels = channels;
  info.position[0] = SPA_AUDIO_CHANNEL_FL;
  info.position[1] = SPA_AUDIO_CHANNEL_FR;
  const spa_pod* params[] = {spa_format_audio_raw_build(&b, SPA_PARAM_EnumFormat, &info)};
  const auto flags =
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
  if (pw_stream_connect(m->stream, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) < 0) return nullptr;
  return m;
}

void PeakMonitors::set(std::span<const PeakWatch> watched) {
  std::map<std::uint64_t, std::unique_ptr<Monitor>> next;
  for (const PeakWatch& w : watched) {
    // The first entry for a serial wins. This also protects the lookup below, as a capture already
    // moved to `next` leaves a null pointer in `monitors_`.
    if (next.contains(w.stream)) continue;
    if (auto it = monitors_.find(w.stream); it != monitors_.end() && it->second->app == w.app) {
      next.emplace(w.stream, std::move(it->second));
      continue;
    }
    // Without a connection, captures already held are kept but no new ones are made until a later
    // `set`.
    if (!core_) continue;
    if (auto m = make(w)) {
      next.emplace(w.stream, std::move(m));
    } else {
      reporter_.say("cannot meter the stream " + std::to_string(w.stream) + " of " + w.app);
    }
  }
  monitors_ = std::move(next);  // the ones not listed are freed here
}

std::vector<SoundServer::StreamPeak> PeakMonitors::take() {
  std::map<std::string, float> byApp;
  for (const auto& [serial, m] : monitors_) {
    const float peak = m->peak.exchange(0, std::memory_order_relaxed);
    if (!m->delivered.exchange(false, std::memory_order_relaxed)) continue;
    // A new application starts at 0; two streams of one application at 0.2 and 0.5 give a single
    // entry of 0.5.
    float& loudest = byApp[m->app];
    loudest = std::max(loudest, peak);
  }
  std::vector<SoundServer::StreamPeak> out;
  for (auto& [app, peak] : byApp) out.push_back({app, peak});
  return out;
}

void PeakMonitors::clear() noexcept { monitors_.clear(); }

}  // namespace quorel::detail
