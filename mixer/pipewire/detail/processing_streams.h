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
//   streams.setGains(0.25f, {})  // the output's software level (and the further outputs')
//   streams.playbackId()      // -> the playback's node id once the server has made it
//   streams.close();          // both stopped on the audio thread, then destroyed
//
// Further outputs (`Setup::alsoOutputs`) get a playback stream each in the same group, also run
// by the capture's trigger, after the first: each copies the samples the first one made this
// cycle, times its own gain, so all play the same buffer in step.
//
// Control side: the loop's thread or its lock held. The audio side (the data loop) runs the
// processor in the streams' process events: noexcept, no allocation, no lock, no system call.
// `close` (and the destructor) first makes sure no audio callback runs or will run on either
// stream, then destroys them, so neither callback ever sees a stream half gone. `live` must
// outlive the streams.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <pipewire/pipewire.h>

#include "mixer/live/live_processor.h"
#include "mixer/pipewire/detail/loop.h"
#include "mixer/processing.h"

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
    std::vector<std::uint64_t> alsoOutputs;  // serials of further outputs (at most maxAlsoOutputs)
  };

  ProcessingStreams(LiveProcessor& live, Failed failed) : live_(live), failed_(std::move(failed)) {
    for (auto& g : gains_) g.store(1.0f, std::memory_order_relaxed);
  }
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
  // The linear gains applied after the processor: the output's, then each further output's in
  // the order of `Setup::alsoOutputs` (missing ones are 1). Any thread; lock-free.
  void setGains(float output, std::span<const float> also) noexcept;

 private:
  static void onState(void* data, pw_stream_state old, pw_stream_state state, const char* error);
  static void onAlsoState(void* data, pw_stream_state old, pw_stream_state state, const char* error);
  static void onCaptureParam(void* data, std::uint32_t id, const spa_pod* param);
  static void onCaptureProcess(void* data) noexcept;
  static void onPlaybackProcess(void* data) noexcept;
  static void onAlsoProcess(void* data) noexcept;
  // Audio thread: one captured buffer through the processor into one playback buffer.
  void run() noexcept;

  LiveProcessor& live_;
  Failed failed_;
  pw_loop* dataLoop_ = nullptr;
  pw_stream* capture_ = nullptr;
  Hook captureHook_;
  pw_stream* playback_ = nullptr;
  Hook playbackHook_;
  // A further output's playback stream.
  struct Also {
    ProcessingStreams* owner = nullptr;
    pw_stream* stream = nullptr;
    Hook hook;
    std::size_t index = 0;  // its gain is gains_[1 + index]
  };
  // Audio thread: the samples the first playback made this cycle into a further output.
  void runAlso(Also& also) noexcept;

  std::array<Also, ProcessingNode::maxAlsoOutputs> also_;
  std::size_t alsoCount_ = 0;
  std::array<std::atomic<float>, 1 + ProcessingNode::maxAlsoOutputs> gains_{};
  // The first playback's samples of this cycle (before its gain), planar stereo, for the further
  // outputs; sized when they are opened. Audio thread only once open.
  std::vector<float> made_;
  std::uint32_t madeFrames_ = 0;
  // Cleared before the streams stop: the audio callbacks then leave both streams alone.
  std::atomic<bool> running_{false};
};

}  // namespace quorel::detail
