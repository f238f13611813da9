/*
 * Turns a model action into a PipeWire request: a Props param on a node, or an entry in the
 * metadata. std::visit picks the Writer overload for the action, which looks its stream or device
 * up by serial in the mirror at the moment of writing. Nothing here updates the mirror; the change
 * shows up there once PipeWire reports it back.
 */
#include "mixer/pipewire/detail/action_writer.h"

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include <spa/param/audio/raw.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>

#include "core/json/json.h"

namespace quorel::detail {

namespace {

// Room for the largest Props written: volume, mute and SPA_AUDIO_MAX_CHANNELS channel volumes.
constexpr std::size_t propsPodBytes = 1024;

// With a `count` of 0 the volumes are left out, so the node keeps them, and `volumes` may be null.
// `count` must not exceed SPA_AUDIO_MAX_CHANNELS, for which the buffer is sized.
void setProps(const GraphMirror::Node& node, const float* volumes, std::uint32_t count, bool mute) {
  std::uint8_t buffer[propsPodBytes];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  spa_pod_frame frame;
  spa_pod_builder_push_object(&b, &frame, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
  if (count > 0) {
    // The overall volume is set to 1 so that the channel volumes alone carry the level.
    spa_pod_builder_prop(&b, SPA_PROP_volume, 0);
    spa_pod_builder_float(&b, 1.0f);
    spa_pod_builder_prop(&b, SPA_PROP_channelVolumes, 0);
    spa_pod_builder_array(&b, sizeof(float), SPA_TYPE_Float, count, volumes);
  }
  spa_pod_builder_prop(&b, SPA_PROP_mute, 0);
  spa_pod_builder_bool(&b, mute);
  // The finished pod lies inside `buffer`, so it has to be sent before this function returns.
  const auto* pod = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &frame));
  pw_node_set_param(node.proxy.get(), SPA_PARAM_Props, 0, pod);
}

struct Writer {
  const GraphMirror& graph;

  // Channel volumes (at most SPA_AUDIO_MAX_CHANNELS of them) and mute of a stream or a device.
  void writeVolumes(std::uint64_t serial, const std::vector<float>& volumes, bool mute) const {
    const GraphMirror::Node* node = graph.bySerial(serial);
    // Without volumes the mute is not sent either; a change of mute alone goes through
    // SetDeviceMute.
    if (!node || volumes.empty()) return;
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(volumes.size(), SPA_AUDIO_MAX_CHANNELS));
    setProps(*node, volumes.data(), count, mute);
  }

  void operator()(const SetStreamProps& a) const { writeVolumes(a.stream, a.channelVolumes, a.mute); }
  void operator()(const SetDeviceVolume& a) const { writeVolumes(a.device, a.channelVolumes, a.mute); }

  void operator()(const SetDeviceMute& a) const {
    if (const GraphMirror::Node* node = graph.bySerial(a.device)) setProps(*node, nullptr, 0, a.mute);
  }

  void operator()(const SetStreamTarget& a) const {
    const GraphMirror::Node* node = graph.bySerial(a.stream);
    pw_metadata* metadata = graph.metadata();
    if (!node || !metadata) return;
    if (a.sink) {
      // A sink name the mirror does not know writes nothing, so the stream keeps the target it
      // had.
      if (const GraphMirror::Node* sink = graph.sinkByName(*a.sink)) writeTarget(metadata, node->id, sink->serial);
    } else {
      writeTarget(metadata, node->id, std::nullopt);
      // Both keys have to go: GraphMirror::targetOf, for one, reads target.node as soon as
      // target.object is missing.
      pw_metadata_set_property(metadata, node->id, "target.node", nullptr, nullptr);
    }
  }

  void operator()(const SetStreamDefault& a) const {
    const GraphMirror::Node* node = graph.bySerial(a.stream);
    pw_metadata* metadata = graph.metadata();
    if (!node || !metadata) return;
    // "-1" in the metadata wins over the stream's own target.object and means the default; the
    // session manager then also forgets the target it stored for the stream's kind.
    pw_metadata_set_property(metadata, node->id, "target.object", "Spa:Id", "-1");
    // Clears the id-based key too, so that "-1" is the one wish left on the stream.
    pw_metadata_set_property(metadata, node->id, "target.node", nullptr, nullptr);
  }

  void operator()(const SetDefaultSink& a) const {
    pw_metadata* metadata = graph.metadata();
    if (!metadata) return;
    // Built as JSON rather than by joining strings, so that a quote in the name is escaped. The
    // name is not looked up, so it may be that of a sink that is not present now.
    json::Value v = json::Value::object();
    v["name"] = a.sink;
    const std::string value = json::dump(v);
    pw_metadata_set_property(metadata, PW_ID_CORE, "default.configured.audio.sink", "Spa:String:JSON", value.c_str());
  }
};

}  // namespace

// Writer needs an overload for each alternative of Action; std::visit does not compile without it.
void writeAction(const GraphMirror& graph, const Action& action) { std::visit(Writer{graph}, action); }

void writeTarget(pw_metadata* metadata, std::uint32_t id, std::optional<std::uint64_t> sink) {
  if (!metadata) return;
  if (sink) {
    // The serial is written as decimal text, so 57 becomes "57".
    pw_metadata_set_property(metadata, id, "target.object", "Spa:Id", std::to_string(*sink).c_str());
  } else {
    pw_metadata_set_property(metadata, id, "target.object", nullptr, nullptr);
  }
}

}  // namespace quorel::detail
