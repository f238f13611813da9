// Carries out the model's actions on PipeWire (`writeAction`): volumes and mute as the node's
// `Props` {volume: 1, channelVolumes, mute} (as `pw-cli set-param` does), moves as the metadata
// key "target.object" (the sink's serial, as pavucontrol's moves do), the default output as
// "default.configured.audio.sink" (what `wpctl set-default` writes).
//
//   writeAction(graph, SetStreamProps{serial, {0.25f, 0.25f}, false});
//       // -> Props {volume: 1, channelVolumes: [0.25, 0.25], mute: false} on that stream's node
//   writeTarget(metadata, nodeId, std::nullopt);   // -> "target.object" of the node removed
//
// Loop lock held. Actions on streams or devices that are gone, or that need the metadata while
// there is none, are skipped. PipeWire carries them out asynchronously.
#pragma once

#include <cstdint>
#include <optional>

#include "mixer/actions.h"
#include "mixer/pipewire/detail/graph_mirror.h"

namespace quorel::detail {

void writeAction(const GraphMirror& graph, const Action& action);

// Sends node `id` to the sink with serial `sink`, or (nullopt) back to the default output by
// removing its "target.object". Nothing without metadata.
void writeTarget(pw_metadata* metadata, std::uint32_t id, std::optional<std::uint64_t> sink);

}  // namespace quorel::detail
