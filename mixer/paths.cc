/*
 * Turns environment variables into the mixer's file locations without creating or checking
 * anything on disk. All lookups go through a caller-supplied getenv, and the overloads without
 * arguments pass in the process's own. The base folders share one fallback to HOME, whereas the
 * runtime folder has none. The first folder that cannot be resolved ends the lookup with its
 * error, so a MixerPaths is returned only when complete.
 */
#include "mixer/paths.h"

#include <cstdlib>

#include "core/state/state.h"

namespace quorel {

namespace {

// The value of an XDG variable when it is an absolute path, else nothing.
std::optional<std::filesystem::path> absolute(const MixerPaths::Getenv& getenv, const char* name) {
  const char* v = getenv(name);
  // An empty value is rejected here too, since its first character is the terminator and not a
  // slash.
  if (!v || *v != '/') return std::nullopt;
  return std::filesystem::path(v);
}

// An XDG base folder: the variable when absolute, else HOME joined with `underHome`.
std::expected<std::filesystem::path, std::string> base(const MixerPaths::Getenv& getenv, const char* variable,
                                                       const char* underHome) {
  if (auto v = absolute(getenv, variable)) return *v;
  // HOME must be absolute as well. With XDG_STATE_HOME=rel and HOME=/h, the result is
  // /h/.local/state.
  if (const char* home = getenv("HOME"); home && *home == '/') return std::filesystem::path(home) / underHome;
  return std::unexpected(std::string("neither ") + variable + " nor HOME is set to an absolute path");
}

}  // namespace

std::expected<MixerPaths, std::string> MixerPaths::fromEnvironment(const Getenv& getenv) {
  // This pointer is used again after several more lookups, so the given getenv must keep earlier
  // results valid.
  const char* home = getenv("HOME");
  const bool hasHome = home && *home == '/';
  // The order of the lookups decides which error is reported: with only XDG_CONFIG_HOME and
  // XDG_RUNTIME_DIR set, config succeeds and the error names XDG_STATE_HOME.
  auto config = base(getenv, "XDG_CONFIG_HOME", ".config");
  if (!config) return std::unexpected(config.error());
  auto state = base(getenv, "XDG_STATE_HOME", ".local/state");
  if (!state) return std::unexpected(state.error());
  auto data = base(getenv, "XDG_DATA_HOME", ".local/share");
  if (!data) return std::unexpected(data.error());
  auto runtime = runtimeFromEnvironment(getenv);
  if (!runtime) return std::unexpected(runtime.error());
  const char* dataHome = getenv("XDG_DATA_HOME");
  // Relative or empty values are passed as null, so the container follows the same rule for unset
  // variables as the other folders. At least one argument is non-null here, because the data
  // folder was already found from the same two variables.
  auto container = containerDirectory(dataHome && *dataHome == '/' ? dataHome : nullptr, hasHome ? home : nullptr);
  if (!container) return std::unexpected("neither XDG_DATA_HOME nor HOME is set to an absolute path");

  MixerPaths paths;
  paths.config = *config / "quorel" / "config.json";
  paths.stateFile = *container / PublicState::fileName;
  paths.sleepTimer = *state / "quorel" / "sleep.json";
  // Dereferenced without a check because the same lookup already succeeded for state above; this
  // relies on getenv giving the same answer twice.
  paths.hearingLog = *hearingLogFromEnvironment(getenv);
  paths.corrections = *data / "quorel" / "corrections";
  paths.runtime = *runtime;
  return paths;
}

// HOME is not tried here: HOME=/h alone gives an error, not a folder below /h.
std::expected<std::filesystem::path, std::string> MixerPaths::runtimeFromEnvironment(const Getenv& getenv) {
  auto runtime = absolute(getenv, "XDG_RUNTIME_DIR");
  if (!runtime) {
    return std::unexpected("XDG_RUNTIME_DIR is not set to an absolute path: the control socket lives in the "
                           "per-user runtime folder (a desktop or systemd --user session sets it)");
  }
  return *runtime / "quorel";
}

std::expected<std::filesystem::path, std::string> MixerPaths::runtimeFromEnvironment() {
  // Reads the environment at each call and caches nothing, so a later change to the variable
  // changes the result.
  return runtimeFromEnvironment([](const char* name) { return std::getenv(name); });
}

std::expected<std::filesystem::path, std::string> MixerPaths::hearingLogFromEnvironment(const Getenv& getenv) {
  auto state = base(getenv, "XDG_STATE_HOME", ".local/state");
  if (!state) return std::unexpected(state.error());
  return *state / "quorel" / "hearing.json";
}

std::expected<std::filesystem::path, std::string> MixerPaths::hearingLogFromEnvironment() {
  return hearingLogFromEnvironment([](const char* name) { return std::getenv(name); });
}

std::expected<MixerPaths, std::string> MixerPaths::fromEnvironment() {
  return fromEnvironment([](const char* name) { return std::getenv(name); });
}

}  // namespace quorel
