/*
 * Converts the mixer snapshot to and from JSON, and finds and reads the file that holds it. A load
 * goes from the environment to a container folder, then through a size-limited file read into the
 * strict decoder, where the codec of the whole state relies on the one for a single application.
 * The file reader sorts failures into three kinds, and the loaders on top of it reduce them all to
 * "nothing".
 */
#include "core/state/state.h"

#include <cstdlib>

#include "core/fs/file.h"
#include "core/json/json.h"

namespace quorel {

json::Result<PublicState::App> json::Codec<PublicState::App>::read(const json::Node& node) {
  PublicState::App app;
  json::Fields f(node);
  f.required("id", app.id)
      .required("name", app.name)
      .required("volume", app.volume)
      .required("muted", app.muted)
      .required("playing", app.playing);
  return f.result(std::move(app));
}

void json::Codec<PublicState::App>::write(json::Value& out, const PublicState::App& app) {
  json::Object(out)
      .field("id", app.id)
      .field("name", app.name)
      .field("volume", app.volume)
      .field("muted", app.muted)
      .field("playing", app.playing);
}

json::Result<PublicState> json::Codec<PublicState>::read(const json::Node& node) {
  PublicState s;
  json::Fields f(node);
  // The member defaults do not stand in for absent keys: a document without "quiet" fails instead
  // of reading as false. An "activeProfile" of null reads like an absent one.
  f.required("apps", s.apps)
      .required("output", s.output)
      .required("outputs", s.outputs)
      .required("macVolume", s.macVolume)
      .optional("outputVolume", s.outputVolume)
      .required("micMuted", s.micMuted)
      .required("profiles", s.profiles)
      .optional("activeProfile", s.activeProfile)
      .required("sleepMinutesLeft", s.sleepMinutesLeft)
      .required("quiet", s.quiet);
  return f.result(std::move(s));
}

void json::Codec<PublicState>::write(json::Value& out, const PublicState& s) {
  // The order of this chain is the order of the keys in the output, and the tests compare that
  // text exactly.
  json::Object(out)
      .field("apps", s.apps)
      .field("output", s.output)
      .field("outputs", s.outputs)
      .field("macVolume", s.macVolume)
      .optional("outputVolume", s.outputVolume)
      .field("micMuted", s.micMuted)
      .field("profiles", s.profiles)
      .optional("activeProfile", s.activeProfile)
      .field("sleepMinutesLeft", s.sleepMinutesLeft)
      .field("quiet", s.quiet);
}

json::Result<PublicState> PublicState::decode(std::string_view bytes) { return json::decode<PublicState>(bytes); }

std::string PublicState::encode(bool pretty) const { return json::encode(*this, pretty); }

std::optional<std::filesystem::path> containerDirectory(const char* xdgDataHome, const char* home) {
  const std::filesystem::path group{std::string(appGroupIdentifier)};
  // An empty variable counts as unset. Otherwise an empty XDG_DATA_HOME would give a relative path
  // made of the group name alone.
  if (xdgDataHome != nullptr && *xdgDataHome != '\0') return std::filesystem::path(xdgDataHome) / group;
  if (home != nullptr && *home != '\0') return std::filesystem::path(home) / ".local" / "share" / group;
  return std::nullopt;
}

std::optional<std::filesystem::path> containerDirectory() {
  return containerDirectory(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

std::expected<PublicState, StateFileError> readPublicState(const std::filesystem::path& file) {
  using Kind = StateFileError::Kind;
  auto bytes = fs::readRegularFile(file, PublicState::maxFileBytes);
  if (!bytes) {
    const std::error_code ec = bytes.error();
    // Size and file type are sorted out first, as unusable; what is left is told apart by its
    // system error code below.
    if (ec == fs::FileError::tooLarge) {
      // The shift turns bytes into whole MiB: 1 << 20 bytes gives "larger than 1 MiB".
      return std::unexpected(StateFileError{Kind::unusable, "larger than " +
                                                                std::to_string(PublicState::maxFileBytes >> 20) + " MiB"});
    }
    if (ec == fs::FileError::notRegularFile) return std::unexpected(StateFileError{Kind::unusable, ec.message()});
    // A path that runs through a regular file, such as "file/state.json", also counts as missing.
    // Other errors, such as running out of descriptors, become unreadable.
    const bool missing = ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
    return std::unexpected(StateFileError{missing ? Kind::missing : Kind::unreadable, ec.message()});
  }
  auto state = PublicState::decode(*bytes);
  if (!state) return std::unexpected(StateFileError{Kind::unusable, state.error().message()});
  return std::move(*state);
}

std::optional<PublicState> loadPublicState(const std::filesystem::path& container) {
  // The reason is dropped here, so a caller that must tell a missing file from an unreadable one
  // needs `readPublicState`.
  auto state = readPublicState(container / PublicState::fileName);
  if (!state) return std::nullopt;
  return std::move(*state);
}

std::optional<PublicState> loadPublicState() {
  auto container = containerDirectory();
  if (!container) return std::nullopt;
  return loadPublicState(*container);
}

}  // namespace quorel
