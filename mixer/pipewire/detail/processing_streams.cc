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
// The longest cycle the further outputs are fed in full (frames; PipeWire's largest quantum is 8192).
constexpr std::uint32_t maxMadeFrames = 16384;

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
  alsoCount_ = std::min(setup.alsoOutputs.size(), also_.size());
  if (alsoCount_ > 0) {
    made_.assign(std::size_t{channels} * maxMadeFrames, 0.0f);
    madeFrames_ = 0;
  }
  bool alsoMade = true;
  for (std::size_t i = 0; i < alsoCount_; ++i) {
    const std::string name = setup.sinkName + ".also" + std::to_string(i + 1);
    const std::string target = std::to_string(setup.alsoOutputs[i]);
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_CLASS, "Stream/Output/Audio", PW_KEY_NODE_NAME, name.c_str(), PW_KEY_NODE_DESCRIPTION,
        setup.description.c_str(), PW_KEY_NODE_GROUP, group.c_str(), PW_KEY_NODE_LINK_GROUP, group.c_str(),
        PW_KEY_MEDIA_NAME, setup.description.c_str(), SPA_KEY_AUDIO_POSITION, "[ FL FR ]", ownNodeKey,
        setup.app.c_str(), "state.restore-props", "false", "state.restore-target", "false", PW_KEY_TARGET_OBJECT,
        target.c_str(), nullptr);
    also_[i].owner = this;
    also_[i].index = i;
    also_[i].stream = pw_stream_new(core, name.c_str(), props);
    alsoMade = alsoMade && also_[i].stream;
  }
  if (!capture_ || !playback_ || !alsoMade) {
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
  static constexpr pw_stream_events alsoEvents{
      .version = PW_VERSION_STREAM_EVENTS,
      .destroy = nullptr,
      .state_changed = &ProcessingStreams::onAlsoState,
      .control_info = nullptr,
      .io_changed = nullptr,
      .param_changed = nullptr,
      .add_buffer = nullptr,
      .remove_buffer = nullptr,
      .process = &ProcessingStreams::onAlsoProcess,
      .drained = nullptr,
      .command = nullptr,
      .trigger_done = nullptr,
  };
  for (std::size_t i = 0; i < alsoCount_; ++i) {
    pw_stream_add_listener(also_[i].stream, also_[i].hook.get(), &alsoEvents, &also_[i]);
  }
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
  for (std::size_t i = 0; i < alsoCount_ && res >= 0; ++i) {
    const spa_pod* alsoFormat[] = {stereoFormat(b)};
    res = pw_stream_connect(also_[i].stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, playbackFlags, alsoFormat, 1);
  }
  if (res < 0) {
    close();
    return std::unexpected(std::string("cannot connect its streams: ") + spa_strerror(res));
  }
  return {};
}

void ProcessingStreams::close() noexcept {
  const bool anyAlso = std::any_of(also_.begin(), also_.end(), [](const Also& a) { return a.stream != nullptr; });
  if (!capture_ && !playback_ && !anyAlso) return;
  // Our own teardown is no failure: no state events from here on.
  captureHook_.remove();
  playbackHook_.remove();
  for (Also& a : also_) a.hook.remove();
  // The audio callbacks leave the streams alone from now on; the blocking no-op on the data loop
  // waits for one that is still running.
  running_.store(false, std::memory_order_release);
  if (dataLoop_) pw_loop_invoke(dataLoop_, &barrier, 0, nullptr, 0, true, nullptr);
  // Both leave the graph before either goes: the playback's callback reads the capture's buffers.
  for (pw_stream* s : {capture_, playback_}) {
    if (s) pw_stream_disconnect(s);
  }
  for (Also& a : also_) {
    if (a.stream) pw_stream_disconnect(a.stream);
  }
  for (pw_stream** s : {&capture_, &playback_}) {
    if (*s) pw_stream_destroy(*s);
    *s = nullptr;
  }
  for (Also& a : also_) {
    if (a.stream) pw_stream_destroy(a.stream);
    a.stream = nullptr;
  }
  alsoCount_ = 0;
}

void ProcessingStreams::setGains(float output, std::span<const float> also) noexcept {
  gains_[0].store(output, std::memory_order_relaxed);
  for (std::size_t i = 0; i + 1 < gains_.size(); ++i) {
    gains_[i + 1].store(i < also.size() ? also[i] : 1.0f, std::memory_order_relaxed);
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

void ProcessingStreams::onAlsoState(void* data, pw_stream_state old, pw_stream_state state, const char* error) {
  onState(static_cast<Also*>(data)->owner, old, state, error);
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
  self->madeFrames_ = 0;
  if (pw_stream_trigger_process(self->playback_) < 0) {
    while (pw_buffer* in = pw_stream_dequeue_buffer(self->capture_)) pw_stream_queue_buffer(self->capture_, in);
  }
  // The further outputs after the first: they copy what it made this cycle.
  for (std::size_t i = 0; i < self->alsoCount_; ++i) pw_stream_trigger_process(self->also_[i].stream);
}

void ProcessingStreams::onAlsoProcess(void* data) noexcept {
  Also& also = *static_cast<Also*>(data);
  if (also.owner->running_.load(std::memory_order_acquire)) also.owner->runAlso(also);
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
  if (alsoCount_ > 0) {
    madeFrames_ = std::min(frames, maxMadeFrames);
    std::copy_n(outL, madeFrames_, made_.data());
    std::copy_n(outR, madeFrames_, made_.data() + maxMadeFrames);
  }
  if (const float g = gains_[0].load(std::memory_order_relaxed); g != 1.0f) {
    for (std::uint32_t i = 0; i < frames; ++i) {
      outL[i] *= g;
      outR[i] *= g;
    }
  }
  for (std::uint32_t c = 0; c < channels; ++c) {
    ob->datas[c].chunk->offset = 0;
    ob->datas[c].chunk->stride = sizeof(float);
    ob->datas[c].chunk->size = frames * sizeof(float);
  }
  if (in) pw_stream_queue_buffer(capture_, in);
  pw_stream_queue_buffer(playback_, out);
}

// Audio thread: this cycle's samples of the first playback, times this output's gain; silence of
// the requested length when it made none.
void ProcessingStreams::runAlso(Also& also) noexcept {
  pw_buffer* out = pw_stream_dequeue_buffer(also.stream);
  if (!out) return;
  spa_buffer* ob = out->buffer;
  if (ob->n_datas < channels || !ob->datas[0].data || !ob->datas[1].data) {
    pw_stream_queue_buffer(also.stream, out);
    return;
  }
  const std::uint32_t capacity = std::min(ob->datas[0].maxsize, ob->datas[1].maxsize) / sizeof(float);
  const float g = gains_[1 + also.index].load(std::memory_order_relaxed);
  std::uint32_t frames = std::min(madeFrames_, capacity);
  const bool made = frames > 0;
  if (!made) frames = out->requested > 0 ? static_cast<std::uint32_t>(std::min<std::uint64_t>(out->requested, capacity)) : 0;
  for (std::uint32_t c = 0; c < channels; ++c) {
    float* o = static_cast<float*>(ob->datas[c].data);
    const float* m = made_.data() + std::size_t{c} * maxMadeFrames;
    for (std::uint32_t i = 0; i < frames; ++i) o[i] = made ? m[i] * g : 0.0f;
    ob->datas[c].chunk->offset = 0;
    ob->datas[c].chunk->stride = sizeof(float);
    ob->datas[c].chunk->size = frames * sizeof(float);
  }
  pw_stream_queue_buffer(also.stream, out);
}

}  // namespace quorel::detail
