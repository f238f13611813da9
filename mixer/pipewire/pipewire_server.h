// The PipeWire client of the mixer: a `SoundServer` over libpipewire-0.3 on its own
// `pw_thread_loop`. It follows the registry (playback streams `Stream/Output/Audio`, sinks
// `Audio/Sink`, sources `Audio/Source*`, clients and the "default" metadata), subscribes to every
// stream's and device's `Props`, and writes `Props` and metadata for the model's actions. No
// polling: everything comes as PipeWire events. This folder is the only one that includes
// PipeWire's headers.
//
//   auto server = makePipeWireServer([] { /* post a snapshot request */ }, log);
//   server->connect();   // -> {} when $XDG_RUNTIME_DIR/pipewire-0 (or $PIPEWIRE_REMOTE) answers
//
// Streams moved by `SetStreamTarget` get the metadata key "target.object" (the sink's serial, as
// pavucontrol's moves do); moving back to the default removes it and "target.node". The default
// output is set as "default.configured.audio.sink" (what `wpctl set-default` writes). Volumes are
// written as `Props` {volume: 1, channelVolumes, mute} on the node (as `pw-cli set-param` does).
#pragma once

#include <memory>

#include "mixer/sound_server.h"

namespace quorel {

// Nodes whose properties carry this key (with any value) are the mixer's own; they are never
// listed as outputs or applications.
inline constexpr const char* ownNodeKey = "quorel.own";

std::unique_ptr<SoundServer> makePipeWireServer(SoundServer::Changed changed, SoundServer::Log log);

}  // namespace quorel
