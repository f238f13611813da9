// Where the mixer keeps its files, after the XDG base directory conventions.
//
//   MixerPaths::fromEnvironment(env)   // HOME=/home/ada, XDG_RUNTIME_DIR=/run/user/1000, rest unset
//       // -> config     /home/ada/.config/quorel/config.json
//       //    stateFile  /home/ada/.local/share/R7WN2JX5TC.app.quorel/state.json
//       //    sleepTimer /home/ada/.local/state/quorel/sleep.json
//       //    hearingLog /home/ada/.local/state/quorel/hearing.json
//       //    corrections /home/ada/.local/share/quorel/corrections (the imported ones, a file each)
//       //    runtime    /run/user/1000/quorel (socket: …/control, lock: …/mixer.lock)
//
// An XDG variable that is unset, empty or not an absolute path counts as unset (as the
// convention asks); without HOME only the variables themselves can give a folder.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace quorel {

struct MixerPaths {
  std::filesystem::path config;      // $XDG_CONFIG_HOME/quorel/config.json
  std::filesystem::path stateFile;   // the shared container's state.json
  std::filesystem::path sleepTimer;  // $XDG_STATE_HOME/quorel/sleep.json: a running sleep timer
  std::filesystem::path runtime;     // $XDG_RUNTIME_DIR/quorel
  std::filesystem::path hearingLog;  // $XDG_STATE_HOME/quorel/hearing.json: the hearing log
  std::filesystem::path corrections; // $XDG_DATA_HOME/quorel/corrections: imported headphone corrections

  std::filesystem::path socket() const { return runtime / "control"; }
  std::filesystem::path lock() const { return runtime / "mixer.lock"; }

  // Reads an environment variable: its value, or null when unset.
  using Getenv = std::function<const char*(const char*)>;

  // The paths for an environment. The error names the variable that is missing.
  [[nodiscard]] static std::expected<MixerPaths, std::string> fromEnvironment(const Getenv& getenv);
  // The same from this process's environment.
  [[nodiscard]] static std::expected<MixerPaths, std::string> fromEnvironment();

  // Only the runtime folder ($XDG_RUNTIME_DIR/quorel), which is all a client of the control
  // socket needs; the error says that XDG_RUNTIME_DIR is missing.
  [[nodiscard]] static std::expected<std::filesystem::path, std::string> runtimeFromEnvironment(const Getenv& getenv);
  [[nodiscard]] static std::expected<std::filesystem::path, std::string> runtimeFromEnvironment();

  // Only the hearing log ($XDG_STATE_HOME/quorel/hearing.json), for its readers; the error says
  // that neither XDG_STATE_HOME nor HOME gives a folder.
  [[nodiscard]] static std::expected<std::filesystem::path, std::string> hearingLogFromEnvironment(const Getenv& getenv);
  [[nodiscard]] static std::expected<std::filesystem::path, std::string> hearingLogFromEnvironment();
};

}  // namespace quorel
