// Loading and saving the configuration document as a file. The document carries the remote
// access token, so it is written readable by its owner only (mode 0600), atomically.
//
//   saveConfig("/home/ada/.config/quorel/config.json", Config())  // -> {} (success), file mode 0600
//   loadConfig("/home/ada/.config/quorel/config.json")            // -> Config()
//   loadConfig("/nowhere.json").error().message()
//       // -> "/nowhere.json: missing (No such file or directory)"
//   loadConfigOrDefault("/nowhere.json")                          // -> Config()
//   loadConfig("/run/fifo").error().message()
//       // -> "/run/fifo: cannot be read (not a regular file)"
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/config/config.h"
#include "core/json/json_fwd.h"

namespace quorel {

// Why a configuration file gave no document.
struct ConfigLoadError {
  enum class Kind {
    missing,     // there is no such file
    unreadable,  // the file exists but cannot be read (access, a folder, an I/O error), or is no
                 // regular file, or is larger than Config::maxFileBytes
    undecodable  // the bytes are not a configuration document
  };
  Kind kind = Kind::missing;
  std::filesystem::path path;
  std::error_code code;     // missing, unreadable: the system's error
  json::DecodeError error;  // undecodable: where and why, with the JSON path

  // "<path>: missing (…)", "<path>: cannot be read (…)" or "<path>: <JSON path>: <reason>".
  std::string message() const;
};

// Reads the whole file with `fs::readRegularFile` and decodes it: the open never blocks, and a
// FIFO, device or socket (also behind a link) or a file over `Config::maxFileBytes` is refused
// as unreadable before anything is read. Allocates the file's size and the document.
[[nodiscard]] std::expected<Config, ConfigLoadError> loadConfig(const std::filesystem::path& path);

// The same, decoded by the rules of `readConfig` (core/config/config_reading.h) against
// `previous`, the configuration running before (none at start): a preset name alone chooses its
// gains, an equaliser list of the wrong length keeps the previous gains. Its notes are appended to
// `notes`, each "<JSON path>: <what and why>".
[[nodiscard]] std::expected<Config, ConfigLoadError> loadConfig(const std::filesystem::path& path,
                                                                const Config* previous,
                                                                std::vector<std::string>& notes);

// The same, but a missing file gives Config(), the document of a fresh installation; a file that
// cannot be read or does not decode is still an error (so that it is never silently replaced).
[[nodiscard]] std::expected<Config, ConfigLoadError> loadConfigOrDefault(const std::filesystem::path& path);

// Writes the document (indented, in field order) to a temporary file beside `path` with mode
// 0600, flushes it to disk and renames it over `path`. On failure the system's error comes back,
// `path` is untouched and no temporary file is left behind; temporary files that an earlier save
// left when it was killed (each holding the token) are removed by the next one.
[[nodiscard]] std::expected<void, std::error_code> saveConfig(const std::filesystem::path& path, const Config& config);

}  // namespace quorel
