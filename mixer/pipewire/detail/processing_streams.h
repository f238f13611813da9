// The two streams of one processing node (`ProcessingStreams`): a capture stream that shows as a
// sink ("quorel.app.<key>", `Audio/Sink`), whose audio goes through the application's
// `LiveProcessor` into a playback stream to the output. Both are in one node group, so that one
// driver runs them in the same cycle, and the playback (`PW_STREAM_FLAG_TRIGGER`) runs when the
// capture's process event triggers it, on that cycle's buffer: no added period, nothing dropped.
//
//   LiveProcessor live(chain);
//   ProcessingStreams streams(live, [](std::string why) { /* the server ended or refused it */ });
//   streams.open(core, {.sinkName = "quorel.app.org.example.Player", .description = "Quorel: Player",
//                       .app = "org.example.Player", .output = 57})    // -> {} (or why not)
//   streams.playbackId()      // -> the playback's node id once the server has made it
//   streams.close();          // both stopped on the audio thread, then destroyed
//
// Control side: the loop's thread or its lock held. The audio side (the data loop) runs the
// processor in the streams' process events: noexcept, no allocation, no lock, no system call.
// `close` (and the destructor) first makes sure no audio callback runs or will run on either
// stream, then destroys them, so neither callback ever sees a stream half gone. `live` must
// outlive the streams.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <pipewire/pipewire.h>

#include "mixer/live/live_processor.h"
#include "mixer/pipewire/detail/loop.h"

namespace quorel::detail {

class ProcessingStreams {
 public:
  // Loop thread: the server ended a stream or refused it (a reason for the log).
  using Failed = std::function<void(std::string why)>;

  struct Setup {
    std::string sinkName;                // the capture's node.name
    std::string description;             // what desktop tools show
    std::string app;                     // the application key, as the own-node mark
    std::optional<std::uint64_t> output; // the output's serial; nullopt: the default output
  };

  ProcessingStreams(LiveProcessor& live, Failed failed) : live_(live), failed_(std::move(failed)) {}
  ~ProcessingStreams() { close(); }
  ProcessingStreams(const ProcessingStreams&) = delete;
  ProcessingStreams& operator=(const ProcessingStreams&) = delete;

  // Makes and connects both streams (after closing earlier ones). The error says why not; the
  // streams are then closed.
  [[nodiscard]] std::expected<void, std::string> open(pw_core* core, const Setup& setup);
  // Stops and destroys both streams; harmless when none are open.
  void close() noexcept;
  // The playback stream's node id, SPA_ID_INVALID before the server has made it.
  std::uint32_t playbackId() const noexcept;
  // Puts the stream whose node id is `nodeId` back to unity volume, unmuted, as its owner (another
  // tool may have changed them). False when neither stream has that id. Loop thread.
  bool setUnity(std::uint32_t nodeId) noexcept;

 private:
  static void onState(void* data, pw_stream_state old, pw_stream_state state, const char* error);
  static void onCaptureParam(void* data, std::uint32_t id, const spa_pod* param);
  static void onCaptureProcess(void* data) noexcept;
  static void onPlaybackProcess(void* data) noexcept;
  // Audio thread: one captured buffer through the processor into one playback buffer.
  void run() noexcept;

  LiveProcessor& live_;
  Failed failed_;
  pw_loop* dataLoop_ = nullptr;
  pw_stream* capture_ = nullptr;
  Hook captureHook_;
  pw_stream* playback_ = nullptr;
  Hook playbackHook_;
  // Cleared before the streams stop: the audio callbacks then leave both streams alone.
  std::atomic<bool> running_{false};
};

}  // namespace quorel::detail
