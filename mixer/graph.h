// What the mixer sees of the sound server: a snapshot of the playback streams, the output and
// input devices and the defaults (`Graph`), and the pure rules that read it: which application a
// stream belongs to and the volume scales.
//
//   Graph::Properties p{{"application.id", "com.google.Chrome.helper"}, {"application.name", "Chrome"}};
//   applicationKey(p)                    // -> "com.google.Chrome" (folded with AppGroup::key)
//   applicationName(p, "com.google.Chrome")  // -> "Chrome"
//   Graph::Props{{0.25f, 0.25f}}.level() // -> 0.25 (linear)
//   squarePercent(0.25f)                 // -> 50  (the inverse of AppSettings::gain)
//   cubicPercent(0.125f)                 // -> 50  (the scale desktop volume controls show)
//
// A Graph is a plain value: the sound-server adapter builds one, the model reads it. Streams and
// devices are identified by their serial (never reused while the server runs; node ids are).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel {

struct Graph {
  // Property keys the mixer reads from a stream (from the node, else from its client).
  struct Keys {
    static constexpr std::string_view applicationId = "application.id";
    static constexpr std::string_view portalAppId = "pipewire.access.portal.app_id";
    static constexpr std::string_view processBinary = "application.process.binary";
    static constexpr std::string_view applicationName = "application.name";
    static constexpr std::string_view mediaName = "media.name";
    static constexpr std::string_view nodeName = "node.name";
  };
  using Properties = std::map<std::string, std::string, std::less<>>;

  // A node's volume and mute: linear channel volumes, a master volume and the mute switch.
  struct Props {
    std::vector<float> channelVolumes;
    float volume = 1;
    bool mute = false;

    // The loudest channel times the master volume (the master alone without channels).
    float level() const;
    friend bool operator==(const Props&, const Props&) = default;
  };

  // A playback stream of some application.
  struct Stream {
    std::uint64_t serial = 0;
    std::uint32_t id = 0;               // the node id (for people and tools such as wpctl)
    Properties properties;              // the identity keys above
    bool running = false;               // producing sound now
    std::optional<Props> props;         // nothing until the server has told them
    std::optional<std::string> target;  // the output it was moved to (a sink's name), if any
    // The sink it is linked into now (node.name, the mixer's own processing sinks included), from
    // the graph's links; nothing while it is not linked.
    std::optional<std::string> sink;
    // When it last started running, as an ever-growing count (0: it never ran). Orders "front".
    std::uint64_t startedPlaying = 0;
    friend bool operator==(const Stream&, const Stream&) = default;
  };

  // A recording stream (Stream/Input/Audio) of some application: a call, a recorder.
  struct Recording {
    std::uint64_t serial = 0;
    std::uint32_t id = 0;
    Properties properties;                // the identity keys, as for a playback stream
    bool running = false;                 // recording now
    bool fromSink = false;                // records what a sink plays (stream.capture.sink), not an input
    friend bool operator==(const Recording&, const Recording&) = default;
  };

  // An output (sink) or input (source) device.
  struct Device {
    std::uint64_t serial = 0;
    std::uint32_t id = 0;
    std::string name;         // node.name: the device's stable identifier
    std::string description;  // what people read
    std::optional<Props> props;
    bool own = false;         // a node the mixer made itself (never listed as an output)
    std::string alias;        // the name the user gave the device (Bluetooth devices have one), or empty
    // Of the mixer's own processing sinks only: the sink its output stream is linked into, that
    // stream's serial and its volume and mute (unity unless another tool changed them).
    std::optional<std::string> output;
    std::uint64_t outputStream = 0;
    std::optional<Props> outputProps;
    friend bool operator==(const Device&, const Device&) = default;

    // What people call it: the description, or node.name when there is none.
    std::string_view shownName() const { return description.empty() ? std::string_view(name) : std::string_view(description); }
  };

  bool connected = false;
  std::vector<Stream> streams;  // in serial order
  std::vector<Device> sinks;    // in serial order
  std::vector<Device> sources;  // in serial order
  std::vector<Recording> recordings;  // in serial order
  // Processing nodes (by the node.name of their sink) that could not be made, and why.
  std::map<std::string, std::string> nodeProblems;
  std::optional<std::string> defaultSink;    // node.name of the default output
  std::optional<std::string> configuredSink; // node.name of the user's chosen default output (wpctl set-default)
  std::optional<std::string> defaultSource;  // node.name of the default input

  friend bool operator==(const Graph&, const Graph&) = default;

  // The sink named `device`: node.name first, then the description, both exact; then the one
  // node.name, else the one description, equal to it in any case (text::matchingNames). Own sinks
  // are never found. Linear in the number of sinks.
  const Device* findSink(std::string_view device) const;
  // The refusal for a `device` that findSink does not find: "unknown output device: X — " with
  // the near outputs, or all of them by description and node.name (text::unknownName).
  std::string unknownSink(std::string_view device) const;
  // The device whose node.name is `name` (own devices included), or nullptr.
  const Device* sinkNamed(std::string_view name) const;
  const Device* sourceNamed(std::string_view name) const;
  const Stream* stream(std::uint64_t serial) const;
  // The real device a stream plays on, from the links: the sink it is linked into or, when that is
  // one of the mixer's own processing sinks, the sink that node's output is linked into. Nothing
  // while a link on the way is missing.
  std::optional<std::string> playsOn(const Stream& stream) const;
};

// Programs that run other programs (interpreters, shared runtimes, shells): their binary says
// nothing about which application plays, so it never keys one. Matched on the binary's file name
// with a version suffix dropped ("python3.11", "ruby3.1", "perl5.36" and "wine64" count too).
inline constexpr std::string_view sharedRuntimes[] = {
    "python", "pypy", "java", "node", "nodejs", "electron", "wine", "wine-preloader", "wine64-preloader",
    "mono", "mono-sgen", "dotnet", "perl", "ruby", "lua", "luajit", "php", "gjs", "gjs-console",
    "sh", "bash", "dash", "zsh", "fish", "ksh", "mksh", "tcsh", "csh", "busybox"};

// Whether `binary` (application.process.binary, maybe a path) is one of `sharedRuntimes`.
[[nodiscard]] bool isSharedRuntime(std::string_view binary);

// The key of the application a stream belongs to: the first non-empty one of application.id,
// pipewire.access.portal.app_id, application.process.binary (unless a shared runtime) and
// application.name, then a shared runtime's binary as the last resort, folded with AppGroup::key
// (helpers join their application). Nothing when the stream has none of them.
//   {application.process.binary = "python3", application.name = "Radio"} -> "Radio"
[[nodiscard]] std::optional<std::string> applicationKey(const Graph::Properties& properties);

// The display name: application.name, else the key.
std::string applicationName(const Graph::Properties& properties, std::string_view key);

// The volume percent whose AppSettings::gain is `linear` (the square law inverted), rounded to
// the nearest whole percent and clamped to 0 … AppSettings::maxVolume. NaN gives 0.
std::int64_t squarePercent(float linear);

// The percent a desktop volume control (wpctl, GNOME, KDE) shows for a linear volume: the cube
// root, rounded to the nearest whole percent, at least 0. NaN gives 0.
std::int64_t cubicPercent(float linear);

}  // namespace quorel
