#include "mixer/pipewire/detail/processing_streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <spa/param/audio/format-utils.h>
#include <spa/param/audio/raw.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include "mixer/pipewire/pipewire_server.h"

namespace quorel::detail {

namespace {

// Room for one stereo format pod.
constexpr std::size_t formatPodBytes = 1024;
constexpr std::uint32_t channels = 2;

// The stream format both ends take: 32-bit float, planar, stereo, at the graph's rate (the
// server converts whatever the application plays, mono or six channels, 8 or 192 kHz).
const spa_pod* stereoFormat(spa_pod_builder& b) {
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32P;
  info.channels = channels;
  info.position[0] = SPA_AUDIO_CHANNEL_FL;
  info.position[1] = SPA_AUDIO_CHANNEL_FR;
  return spa_format_audio_raw_build(&b, SPA_PARAM_EnumFormat, &info);
}

// Runs on the data loop; returning from a blocking invoke of it means every callback that was
// running there has ended.
int barrier(spa_loop*, bool, std::uint32_t, const void*, std::size_t, void*) { return 0; }

}  // namespace

std::expected<void, std::string> ProcessingStreams::open(pw_core* core, const Setup& setup) {
  close();
  dataLoop_ = pw_data_loop_get_loop(pw_context_get_data_loop(pw_core_get_context(core)));
  const std::string group = "quorel-" + setup.sinkName;
  pw_properties* captureProps = pw_properties_new(
      PW_KEY_MEDIA_CLASS, "Audio/Sink", PW_KEY_NODE_NAME, setup.sinkName.c_str(), PW_KEY_NODE_DESCRIPTION,
      setup.description.c_str(), PW_KEY_NODE_GROUP, group.c_str(), PW_KEY_NODE_LINK_GROUP, group.c_str(),
      PW_KEY_NODE_VIRTUAL, "true", SPA_KEY_AUDIO_POSITION, "[ FL FR ]", ownNodeKey, setup.app.c_str(),
      "state.restore-props", "false", nullptr);
  const std::string playbackName = setup.sinkName + ".output";
  pw_properties* playbackProps = pw_properties_new(
      PW_KEY_MEDIA_CLASS, "Stream/Output/Audio", PW_KEY_NODE_NAME, playbackName.c_str(), PW_KEY_NODE_DESCRIPTION,
      setup.description.c_str(), PW_KEY_NODE_GROUP, group.c_str(), PW_KEY_NODE_LINK_GROUP, group.c_str(),
      PW_KEY_MEDIA_NAME, setup.description.c_str(), SPA_KEY_AUDIO_POSITION, "[ FL FR ]", ownNodeKey,
      setup.app.c_str(), "state.restore-props", "false", "state.restore-target", "false", nullptr);
  if (setup.output && playbackProps) {
    pw_properties_set(playbackProps, PW_KEY_TARGET_OBJECT, std::to_string(*setup.output).c_str());
  }
  // pw_stream_new takes the properties, also when it fails.
  capture_ = pw_stream_new(core, setup.sinkName.c_str(), captureProps);
  playback_ = pw_stream_new(core, playbackName.c_str(), playbackProps);
  if (!capture_ || !playback_) {
    std::string why = std::string("cannot make its streams: ") + std::strerror(errno);
    close();
    return std::unexpected(std::move(why));
  }
  static constexpr pw_stream_events captureEvents{
      .version = PW_VERSION_STREAM_EVENTS,
      .destroy = nullptr,
      .state_changed = &ProcessingStreams::onState,
      .control_info = nullptr,
      .io_changed = nullptr,
      .param_changed = &ProcessingStreams::onCaptureParam,
      .add_buffer = nullptr,
      .remove_buffer = nullptr,
      .process = &ProcessingStreams::onCaptureProcess,
      .drained = nullptr,
      .command = nullptr,
      .trigger_done = nullptr,
  };
  static constexpr pw_stream_events playbackEvents{
      .version = PW_VERSION_STREAM_EVENTS,
      .destroy = nullptr,
      .state_changed = &ProcessingStreams::onState,
      .control_info = nullptr,
      .io_changed = nullptr,
      .param_changed = nullptr,
      .add_buffer = nullptr,
      .remove_buffer = nullptr,
      .process = &ProcessingStreams::onPlaybackProcess,
      .drained = nullptr,
      .command = nullptr,
      .trigger_done = nullptr,
  };
  pw_stream_add_listener(capture_, captureHook_.get(), &captureEvents, this);
  pw_stream_add_listener(playback_, playbackHook_.get(), &playbackEvents, this);
  running_.store(true, std::memory_order_release);
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                  PW_STREAM_FLAG_RT_PROCESS);
  // The playback runs only when the capture triggers it, in the same cycle, on that cycle's
  // captured buffer: the node adds no period of latency.
  const auto playbackFlags = static_cast<pw_stream_flags>(flags | PW_STREAM_FLAG_TRIGGER);
  std::uint8_t buffer[formatPodBytes];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* captureFormat[] = {stereoFormat(b)};
  const spa_pod* playbackFormat[] = {stereoFormat(b)};
  int res = pw_stream_connect(capture_, PW_DIRECTION_INPUT, PW_ID_ANY, flags, captureFormat, 1);
  if (res >= 0) res = pw_stream_connect(playback_, PW_DIRECTION_OUTPUT, PW_ID_ANY, playbackFlags, playbackFormat, 1);
  if (res < 0) {
    close();
    return std::unexpected(std::string("cannot connect its streams: ") + spa_strerror(res));
  }
  return {};
}

void ProcessingStreams::close() noexcept {
  if (!capture_ && !playback_) return;
  // Our own teardown is no failure: no state events from here on.
  captureHook_.remove();
  playbackHook_.remove();
  // The audio callbacks leave the streams alone from now on; the blocking no-op on the data loop
  // waits for one that is still running.
  running_.store(false, std::memory_order_release);
  if (dataLoop_) pw_loop_invoke(dataLoop_, &barrier, 0, nullptr, 0, true, nullptr);
  // Both leave the graph before either goes: the playback's callback reads the capture's buffers.
  for (pw_stream* s : {capture_, playback_}) {
    if (s) pw_stream_disconnect(s);
  }
  for (pw_stream** s : {&capture_, &playback_}) {
    if (*s) pw_stream_destroy(*s);
    *s = nullptr;
  }
}

std::uint32_t ProcessingStreams::playbackId() const noexcept {
  return playback_ ? pw_stream_get_node_id(playback_) : SPA_ID_INVALID;
}

bool ProcessingStreams::setUnity(std::uint32_t nodeId) noexcept {
  for (pw_stream* stream : {capture_, playback_}) {
    if (!stream || pw_stream_get_node_id(stream) != nodeId) continue;
    float volumes[] = {1.0f, 1.0f};
    float one = 1.0f, off = 0.0f;
    pw_stream_set_control(stream, SPA_PROP_volume, 1, &one, SPA_PROP_mute, 1, &off, SPA_PROP_channelVolumes, 2,
                          volumes, 0);
    return true;
  }
  return false;
}

void ProcessingStreams::onState(void* data, pw_stream_state old, pw_stream_state state, const char* error) {
  auto* self = static_cast<ProcessingStreams*>(data);
  if (state == PW_STREAM_STATE_ERROR) {
    self->failed_(error ? error : "the sound server refused it");
  } else if (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_UNCONNECTED) {
    // `close` removes the listeners first: this is the server (or a tool) ending it.
    self->failed_("the sound server removed it");
  }
}

// Loop thread: a format was agreed; a new rate builds a new processor here, off the audio thread.
void ProcessingStreams::onCaptureParam(void* data, std::uint32_t id, const spa_pod* param) {
  auto* self = static_cast<ProcessingStreams*>(data);
  if (id != SPA_PARAM_Format || !param) return;
  spa_audio_info_raw info{};
  if (spa_format_audio_raw_parse(param, &info) < 0) return;
  self->live_.setRate(info.rate);
}

// Audio thread: a buffer was captured; the playback runs now, on it. When the playback cannot run
// (not linked yet), the captured buffers go back, so the capture never runs dry of them.
void ProcessingStreams::onCaptureProcess(void* data) noexcept {
  auto* self = static_cast<ProcessingStreams*>(data);
  if (!self->running_.load(std::memory_order_acquire)) return;
  if (pw_stream_trigger_process(self->playback_) < 0) {
    while (pw_buffer* in = pw_stream_dequeue_buffer(self->capture_)) pw_stream_queue_buffer(self->capture_, in);
  }
}

void ProcessingStreams::onPlaybackProcess(void* data) noexcept {
  auto* self = static_cast<ProcessingStreams*>(data);
  if (self->running_.load(std::memory_order_acquire)) self->run();
}

// Audio thread: the cycle's captured buffer through the processor into the playback buffer.
// Triggered by the capture, there is one captured buffer; should more be waiting (a cycle the
// playback missed), the newest is the one that is due now, and the older ones go back.
void ProcessingStreams::run() noexcept {
  pw_buffer* in = nullptr;
  while (pw_buffer* newer = pw_stream_dequeue_buffer(capture_)) {
    if (in) pw_stream_queue_buffer(capture_, in);
    in = newer;
  }
  pw_buffer* out = pw_stream_dequeue_buffer(playback_);
  if (!out) {
    if (in) pw_stream_queue_buffer(capture_, in);
    return;
  }
  spa_buffer* ob = out->buffer;
  if (ob->n_datas < channels || !ob->datas[0].data || !ob->datas[1].data) {
    if (in) pw_stream_queue_buffer(capture_, in);
    pw_stream_queue_buffer(playback_, out);
    return;
  }
  float* outL = static_cast<float*>(ob->datas[0].data);
  float* outR = static_cast<float*>(ob->datas[1].data);
  const std::uint32_t capacity = std::min(ob->datas[0].maxsize, ob->datas[1].maxsize) / sizeof(float);
  std::uint32_t frames = 0;
  const spa_buffer* ib = in ? in->buffer : nullptr;
  if (ib && ib->n_datas >= channels && ib->datas[0].data && ib->datas[1].data) {
    const spa_data& l = ib->datas[0];
    const spa_data& r = ib->datas[1];
    frames = std::min({l.chunk->size, r.chunk->size, l.maxsize - std::min(l.maxsize, l.chunk->offset),
                       r.maxsize - std::min(r.maxsize, r.chunk->offset)}) /
             sizeof(float);
    frames = std::min(frames, capacity);
    live_.process(static_cast<const float*>(SPA_PTROFF(l.data, l.chunk->offset, void)),
                  static_cast<const float*>(SPA_PTROFF(r.data, r.chunk->offset, void)), outL, outR, frames);
  } else {
    // Nothing captured this cycle: silence of the requested length, so the output runs on.
    frames = out->requested > 0 ? static_cast<std::uint32_t>(std::min<std::uint64_t>(out->requested, capacity)) : 0;
    std::fill_n(outL, frames, 0.0f);
    std::fill_n(outR, frames, 0.0f);
  }
  for (std::uint32_t c = 0; c < channels; ++c) {
    ob->datas[c].chunk->offset = 0;
    ob->datas[c].chunk->stride = sizeof(float);
    ob->datas[c].chunk->size = frames * sizeof(float);
  }
  if (in) pw_stream_queue_buffer(capture_, in);
  pw_stream_queue_buffer(playback_, out);
}

}  // namespace quorel::detail
