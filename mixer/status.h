// What the running mixer sees, as one typed record (`MixerStatus`): the applications with their
// streams and processing nodes, the output and input devices (outputs with their headphone
// correction), the defaults, the front application, the applications in a call, the profiles,
// the sleep timer, quiet hours, ducking while it acts, the settings a control panel shows
// (each application's sound, each output's rule, the switches and the system equaliser) and the
// headphone corrections the user imported; and what
// the service adds: its files, the remote interface's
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
// got "x"`); unknown keys are ignored, so that an older reader takes a newer mixer's status. Keys
// added later (`sound`, `duckedVolume`, `latency`, `rule`, the quiet hours' `enabled`/`start`/`end`,
// `ducking`, `settings`, `corrections`) are optional when read, so that a newer reader takes an
// older mixer's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.h"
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
    std::optional<std::int64_t> latency;   // frames the node adds, once its streams run
    friend bool operator==(const Processing&, const Processing&) = default;
  };

  // The settings that shape an application's sound (see AppSettings), as the mixer applies them.
  struct Sound {
    std::vector<float> eq;                 // EQ::bandCount gains in dB, 32 Hz … 16 kHz
    std::string eqPreset = "Flat";
    double balance = 0;                    // -1 left … +1 right
    bool mono = false;
    bool autoLevel = false;
    bool spikeGuard = false;
    friend bool operator==(const Sound&, const Sound&) = default;
    // The settings' sound part, and the sound written into settings (other fields kept).
    static Sound of(const AppSettings& settings);
    void applyTo(AppSettings& settings) const;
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
    std::optional<Sound> sound;
    // While ducked for another application's call: the percent it plays at (the effective volume
    // times the ducking level, on the same square-law scale).
    std::optional<std::int64_t> duckedVolume;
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
    std::optional<DeviceRule> rule;        // outputs with a device rule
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
    std::optional<bool> enabled;           // the schedule switched on
    // The window, also while switched off: its first minute and the first minute after it, as
    // "HH:MM" and as minutes since midnight (all four present or none; none from an older mixer).
    std::optional<std::string> start;
    std::optional<std::string> end;
    std::optional<std::int64_t> startMinute;
    std::optional<std::int64_t> endMinute;
    friend bool operator==(const Quiet&, const Quiet&) = default;
  };

  // Ducking while it acts (switched on and an application in a call).
  struct Ducking {
    std::int64_t level = 0;                // percent of the gain the others keep
    friend bool operator==(const Ducking&, const Ducking&) = default;
  };

  // The configuration's switches a control panel shows.
  struct Settings {
    bool ducking = true;
    std::int64_t duckLevel = 30;           // percent
    bool hearing = false;                  // the hearing log
    bool remote = false;                   // the remote interface switched on
    std::int64_t keyStep = 6;              // percent per volume key press or wheel notch
    std::vector<float> systemEQ;           // EQ::bandCount gains in dB
    std::string systemEQPreset = "Flat";
    friend bool operator==(const Settings&, const Settings&) = default;
    static Settings of(const Config& config);
  };

  // A headphone correction the user imported (`quorel correction DEVICE --file FILE`), which a
  // device rule may name like a built-in model.
  struct Correction {
    std::string name;
    float preamp = 0;                      // dB
    std::uint64_t filters = 0;             // how many
    friend bool operator==(const Correction&, const Correction&) = default;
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
  std::optional<Ducking> ducking;          // only while it acts
  std::optional<Settings> settings;
  std::optional<std::vector<Correction>> corrections;  // in their order; absent: none imported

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
struct json::Codec<MixerStatus::Sound> {
  [[nodiscard]] static json::Result<MixerStatus::Sound> read(const json::Node& node);
  static void write(json::Value& out, const MixerStatus::Sound& value);
};
template <>
struct json::Codec<MixerStatus::Ducking> {
  [[nodiscard]] static json::Result<MixerStatus::Ducking> read(const json::Node& node);
  static void write(json::Value& out, const MixerStatus::Ducking& value);
};
template <>
struct json::Codec<MixerStatus::Settings> {
  [[nodiscard]] static json::Result<MixerStatus::Settings> read(const json::Node& node);
  static void write(json::Value& out, const MixerStatus::Settings& value);
};
template <>
struct json::Codec<MixerStatus::Correction> {
  [[nodiscard]] static json::Result<MixerStatus::Correction> read(const json::Node& node);
  static void write(json::Value& out, const MixerStatus::Correction& value);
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
