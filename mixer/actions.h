// What the mixer asks of the sound server (`Action`): a stream's channel volumes and mute, a
// stream's output (or the default against its own choice), the default output, a device's mute and volume. Plain values; the model (mixer.h) yields
// them and a `SoundServer` carries them out.
//
//   Action a = SetStreamProps{.stream = 42, .channelVolumes = {0.25f, 0.25f}, .mute = false};
//   std::get<SetStreamProps>(a).channelVolumes.size()   // -> 2
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorel {

// Set a stream's channel volumes (linear, one per channel) and mute.
struct SetStreamProps {
  std::uint64_t stream = 0;
  std::vector<float> channelVolumes;
  bool mute = false;
  friend bool operator==(const SetStreamProps&, const SetStreamProps&) = default;
};
// Move a stream to the sink named `sink` (node.name), or, with none, take away the target the
// metadata gave it (it then plays where it would by itself: its own target, else the default).
struct SetStreamTarget {
  std::uint64_t stream = 0;
  std::optional<std::string> sink;
  friend bool operator==(const SetStreamTarget&, const SetStreamTarget&) = default;
};
// Send a stream to the default output, even against a target it asked for itself (pw-play
// --target, PULSE_SINK), as the user's "default output" choice does.
struct SetStreamDefault {
  std::uint64_t stream = 0;
  friend bool operator==(const SetStreamDefault&, const SetStreamDefault&) = default;
};
// Make the sink named `sink` the default output, as the user's choice.
struct SetDefaultSink {
  std::string sink;
  friend bool operator==(const SetDefaultSink&, const SetDefaultSink&) = default;
};
// Mute or unmute a device (an input, for the microphone).
struct SetDeviceMute {
  std::uint64_t device = 0;
  bool mute = false;
  friend bool operator==(const SetDeviceMute&, const SetDeviceMute&) = default;
};
// Set a device's own channel volumes (linear) and mute (an output's volume, as desktop sliders do).
struct SetDeviceVolume {
  std::uint64_t device = 0;
  std::vector<float> channelVolumes;
  bool mute = false;
  friend bool operator==(const SetDeviceVolume&, const SetDeviceVolume&) = default;
};
using Action =
    std::variant<SetStreamProps, SetStreamTarget, SetStreamDefault, SetDefaultSink, SetDeviceMute, SetDeviceVolume>;

// A stream whose peaks a level meter shows: one of an application's streams that no processing
// node meters (SoundServer::watchPeaks).
struct PeakWatch {
  std::string app;            // the application's key
  std::uint64_t stream = 0;   // the stream's serial
  friend bool operator==(const PeakWatch&, const PeakWatch&) = default;
};

}  // namespace quorel
