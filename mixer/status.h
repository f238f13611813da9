// What the running mixer sees, as one typed record (`MixerStatus`): the applications with their
// streams and processing nodes, the output and input devices (outputs with their headphone
// correction), the defaults, the front application, the applications in a call, the profiles,
// the sleep timer and quiet hours; and what the service adds: its files, the remote interface's
// address, a configuration problem and the connected browsers with their audible tabs.
//
// `Mixer::status` fills the model's part, the service the rest. The control socket answers
// `{"status":true}` with it, the remote interface serves it as `GET /status`, and
// `quorel mixer status` decodes and prints it. Its JSON form keeps the keys in the order below;
// an absent optional is an absent key (never null).
//
//   MixerStatus s;
//   s.connected = true;
//   s.quiet = {.active = false, .schedule = "off", .cap = 40};
//   json::encode(s)
//       // -> {"connected":true,"applications":[],"outputs":[],"inputs":[],"profiles":[],
//       //     "quiet":{"active":false,"schedule":"off","cap":40}}
//   json::decode<MixerStatus>(R"({"connected":true})").error().message()
//       // -> "applications: required key is missing"
//
// Decoding is strict: every key that is always written is required, each of the wrong kind fails
// the whole document with its path (`applications[0].streams[1].volume: expected an integer,
// got "x"`); unknown keys are ignored, so that an older reader takes a newer mixer's status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_fwd.h"

namespace quorel {

struct MixerStatus {
  // One stream of an application. `channels`, `volume` and `muted` come together, once the sound
  // server reported the stream's properties.
  struct Stream {
    std::uint32_t id = 0;                  // node id (for wpctl and people)
    std::uint64_t serial = 0;              // the stream's identity while the server runs
    std::optional<std::string> media;      // media.name: what it plays
    bool running = false;
    std::optional<std::uint64_t> channels;
    std::optional<std::int64_t> volume;    // percent on the square-law scale of the gains
    std::optional<bool> muted;
    std::optional<std::string> target;     // the sink it was moved to (node.name)
    friend bool operator==(const Stream&, const Stream&) = default;
  };

  // The processing node of an application that needs one: `problem` when the node could not be
  // made (it then plays unprocessed), otherwise `ready` once the node's sink exists.
  struct Processing {
    std::string sink;                      // node.name of its processing sink
    std::optional<std::string> problem;
    std::optional<bool> ready;
    friend bool operator==(const Processing&, const Processing&) = default;
  };

  struct Application {
    std::string id;                        // its key
    std::string name;
    std::int64_t volume = 100;             // the set volume, percent (0 … 200)
    std::int64_t effectiveVolume = 100;    // under caps and the sleep timer's fade, rounded
    bool muted = false;
    bool playing = false;
    std::optional<std::string> output;     // its chosen output (node.name); absent: the default
    std::vector<Stream> streams;           // ascending serials
    std::optional<Processing> processing;
    friend bool operator==(const Application&, const Application&) = default;
  };

  // The headphone correction of an output (see OutputCorrection).
  struct Headphone {
    static constexpr std::string_view fromRule = "rule";
    static constexpr std::string_view fromName = "name";
    std::string model;
    std::string from;                      // fromRule or fromName
    std::string source;                    // the measurement's label; empty for an unknown model
    bool applies = false;
    std::string text;                      // one line for people
    friend bool operator==(const Headphone&, const Headphone&) = default;
  };

  struct Device {
    std::uint32_t id = 0;
    std::string name;                      // node.name
    std::string description;
    std::optional<std::int64_t> volume;    // percent on the cubic scale desktop controls show
    std::optional<bool> muted;             // with `volume`, once the server reported them
    bool isDefault = false;                // JSON "default"
    bool own = false;                      // one of the mixer's processing sinks; written only when true
    std::optional<Headphone> headphone;    // outputs only
    friend bool operator==(const Device&, const Device&) = default;
  };

  struct Sleep {
    std::int64_t minutesLeft = 0;
    std::string end;                       // RFC 3339
    double level = 1;                      // the fade's level now, 0 … 1
    friend bool operator==(const Sleep&, const Sleep&) = default;
  };

  struct Quiet {
    bool active = false;
    std::optional<bool> forced;            // present while forced on or off
    std::string schedule;                  // "22:00–07:00", or "off"
    std::int64_t cap = 0;                  // percent
    friend bool operator==(const Quiet&, const Quiet&) = default;
  };

  struct Files {
    std::string config;
    std::string state;
    std::string socket;
    friend bool operator==(const Files&, const Files&) = default;
  };

  struct Tab {
    std::int64_t id = 0;
    std::string title;
    std::string site;
    std::int64_t volume = 100;             // percent
    bool muted = false;
    bool boosted = false;
    friend bool operator==(const Tab&, const Tab&) = default;
  };

  // A connected browser: how many tabs it reported, and the audible ones.
  struct Browser {
    std::string browser;
    std::uint64_t tabCount = 0;
    std::vector<Tab> tabs;
    friend bool operator==(const Browser&, const Browser&) = default;
  };

  // ---- The model's part (Mixer::status) ----
  bool connected = false;                  // to the sound server
  std::vector<Application> applications;   // in the listing order
  std::optional<std::string> front;        // the key of the front application
  std::vector<Device> outputs;
  std::optional<std::vector<std::string>> calls;  // keys of applications in a call; absent: none
  std::vector<Device> inputs;
  std::vector<std::string> profiles;
  std::optional<std::string> activeProfile;
  std::optional<Sleep> sleep;              // while a sleep timer runs
  Quiet quiet;
  // The quiet-hours window, also while it is off: its first minute and the first minute after
  // it as "HH:MM" and as minutes since midnight. Written inside "quiet" (keys "start", "end",
  // "startMinute", "endMinute"); absent from an older mixer.
  struct QuietWindow {
    std::string start, end;
    std::int64_t startMinute = 0, endMinute = 0;
    friend bool operator==(const QuietWindow&, const QuietWindow&) = default;
  };
  std::optional<QuietWindow> quietWindow;

  // ---- The service's part ----
  std::optional<Files> files;
  std::optional<std::string> remote;       // the remote interface's URL while it listens
  std::optional<std::string> configProblem;
  std::optional<std::vector<Browser>> browsers;

  friend bool operator==(const MixerStatus&, const MixerStatus&) = default;
};

template <>
struct json::Codec<MixerStatus::Stream> {
  [[nodiscard]] static json::Result<MixerStatus::Stream> read(const json::Node& node);
  static void write(json::Value& out, const MixerStatus::Stream& value);
};
template <>
struct json::Codec<MixerStatus::Processing> {
  [[nodiscard]] static json::Result<MixerStatus::Processing> read(const json::Node& node);
  static void write(json::Value& out, const MixerStatus::Processing& value);
};
template <>
struct json::Codec<MixerStatus::Application> {
  [[nodiscard]] static json::Result<MixerStatus::Application> read(const json::Node& node);
  static void write(json::Value& out, const MixerStatus::Application& value);
};
template <>
struct json::Codec<MixerStatus::Headphone> {
  [[nodiscard]] static json::Result<MixerStatus::Headphone> read(const json::Node& node);
  static void write(json::Value& out, const MixerStatus::Headphone& value);
};
template <>
struct json::Codec<MixerStatus::Device> {
  [[nodiscard]] static json::Result<MixerStatus::Device> read(const json::Node& node);
  static void write(json::Value& out, const MixerStatus::Device& value);
};
template <>
struct json::Codec<MixerStatus::Sleep> {
  [[nodiscard]] static json::Result<MixerStatus::Sleep> read(const json::Node& node);
  static void write(json::Value& out, const MixerStatus::Sleep& value);
};
template <>
struct json::Codec<MixerStatus::Quiet> {
  [[nodiscard]] static json::Result<MixerStatus::Quiet> read(const json::Node& node);
  static void write(json::Value& out, const MixerStatus::Quiet& value);
};
template <>
struct json::Codec<MixerStatus::Files> {
  [[nodiscard]] static json::Result<MixerStatus::Files> read(const json::Node& node);
  static void write(json::Value& out, const MixerStatus::Files& value);
};
template <>
struct json::Codec<MixerStatus::Tab> {
  [[nodiscard]] static json::Result<MixerStatus::Tab> read(const json::Node& node);
  static void write(json::Value& out, const MixerStatus::Tab& value);
};
template <>
struct json::Codec<MixerStatus::Browser> {
  [[nodiscard]] static json::Result<MixerStatus::Browser> read(const json::Node& node);
  static void write(json::Value& out, const MixerStatus::Browser& value);
};
template <>
struct json::Codec<MixerStatus> {
  [[nodiscard]] static json::Result<MixerStatus> read(const json::Node& node);
  static void write(json::Value& out, const MixerStatus& value);
};

}  // namespace quorel
