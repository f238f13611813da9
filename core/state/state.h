// The mixer's published snapshot (`PublicState`, the document "state.json") and where it lives:
// the shared container folder of the application group.
//
//   auto s = PublicState::decode(R"({"apps":[],"output":"Speakers","outputs":["Speakers"],
//       "macVolume":40,"micMuted":false,"profiles":[],"sleepMinutesLeft":0,"quiet":false})");
//   s->output            // -> "Speakers"
//   s->activeProfile     // -> nullopt
//   containerDirectory("/home/ada/.local/share", "/home/ada")
//                        // -> "/home/ada/.local/share/R7WN2JX5TC.app.quorel"
//   readPublicState("/run/x/state.json")   // a FIFO there
//                        // -> unexpected{StateFileError::Kind::unusable, "not a regular file"}
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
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
  // The default output's volume under the name Linux readers use: written beside macVolume with
  // the same value; older files lack it.
  std::optional<std::int64_t> outputVolume;

  friend bool operator==(const PublicState&, const PublicState&) = default;

  // Name of the state file directly inside the container folder.
  static constexpr std::string_view fileName = "state.json";
  // The largest state file that is read; a larger one gives no state. A state lists a handful of
  // applications and devices in a few KiB.
  static constexpr std::size_t maxFileBytes = 1 << 20;

  // Strict decoding: every key but "activeProfile" and "outputVolume" is required; unknown keys are ignored.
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

// Why a state file gave no state.
struct StateFileError {
  enum class Kind {
    missing,     // no such file (or a path component is not a folder): the mixer has not written it
    unreadable,  // it may exist but cannot be opened or read now (too many open files, no
                 // permission, an I/O error)
    unusable,    // it is there but holds no state: not a regular file, larger than
                 // `PublicState::maxFileBytes`, or a document that does not decode
  };
  Kind kind = Kind::missing;
  std::string reason;  // e.g. "Too many open files", "larger than 1 MiB", "apps[0].id: required key is missing"
  friend bool operator==(const StateFileError&, const StateFileError&) = default;
};

// Reads and decodes one state file with `fs::readRegularFile` (never blocks on a FIFO or device,
// at most `PublicState::maxFileBytes`), saying why when there is no state. Allocates the file's size.
[[nodiscard]] std::expected<PublicState, StateFileError> readPublicState(const std::filesystem::path& file);

// Reads and decodes `<container>/state.json` as `readPublicState` does. Any failure gives nothing.
[[nodiscard]] std::optional<PublicState> loadPublicState(const std::filesystem::path& container);

// The same in the container of this process's environment; nothing when there is no container.
[[nodiscard]] std::optional<PublicState> loadPublicState();

}  // namespace quorel
