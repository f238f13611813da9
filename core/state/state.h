// The mixer's published snapshot (`PublicState`, the document "state.json") and where it lives:
// the shared container folder of the application group.
//
//   auto s = PublicState::decode(R"({"apps":[],"output":"Speakers","outputs":["Speakers"],
//       "macVolume":40,"micMuted":false,"profiles":[],"sleepMinutesLeft":0,"quiet":false})");
//   s->output            // -> "Speakers"
//   s->activeProfile     // -> nullopt
//   containerDirectory("/home/ada/.local/share", "/home/ada")
//                        // -> "/home/ada/.local/share/R7WN2JX5TC.app.quorel"
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/build_config.h"
#include "core/json/json_fwd.h"

namespace quorel {

// The application-group identifier shared with the mixer application (a build setting).
inline constexpr std::string_view appGroupIdentifier = build::appGroupIdentifier;

struct PublicState {
  struct App {
    std::string id;      // bundle identifier, e.g. "com.apple.Music"
    std::string name;    // display name
    std::int64_t volume = 100;  // percent; 100 is unity, above is a boost
    bool muted = false;
    bool playing = false;
    friend bool operator==(const App&, const App&) = default;
  };

  std::vector<App> apps;
  std::string output;
  std::vector<std::string> outputs;
  std::int64_t macVolume = 0;
  bool micMuted = false;
  std::vector<std::string> profiles;
  std::optional<std::string> activeProfile;
  std::int64_t sleepMinutesLeft = 0;  // 0 or less: no sleep timer runs
  bool quiet = false;

  friend bool operator==(const PublicState&, const PublicState&) = default;

  // Name of the state file directly inside the container folder.
  static constexpr std::string_view fileName = "state.json";

  // Strict decoding: every key but "activeProfile" is required; unknown keys are ignored.
  [[nodiscard]] static json::Result<PublicState> decode(std::string_view bytes);
  // Keys in field order; "activeProfile" only when set. Compact, or indented when `pretty`.
  std::string encode(bool pretty = false) const;
};

template <>
struct json::Codec<PublicState::App> {
  [[nodiscard]] static json::Result<PublicState::App> read(const json::Node& node);
  static void write(json::Value& out, const PublicState::App& app);
};

template <>
struct json::Codec<PublicState> {
  [[nodiscard]] static json::Result<PublicState> read(const json::Node& node);
  static void write(json::Value& out, const PublicState& state);
};

// The container folder for the given environment values (null or empty when unset):
// $XDG_DATA_HOME/<group>, else $HOME/.local/share/<group>, else nothing. Pure.
[[nodiscard]] std::optional<std::filesystem::path> containerDirectory(const char* xdgDataHome, const char* home);

// The container folder from this process's environment.
[[nodiscard]] std::optional<std::filesystem::path> containerDirectory();

// Reads and decodes `<container>/state.json` in one whole-file read. Any failure gives nothing.
[[nodiscard]] std::optional<PublicState> loadPublicState(const std::filesystem::path& container);

// The same in the container of this process's environment; nothing when there is no container.
[[nodiscard]] std::optional<PublicState> loadPublicState();

}  // namespace quorel
