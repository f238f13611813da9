// Whole-file reads and atomic whole-file writes.
//
//   fs::writeFileAtomically("/tmp/a.json", "{}")   // -> {} (success); /tmp/a.json holds "{}"
//   fs::writeFileAtomically("/tmp/k.json", "{}", 0600)  // -> {}; readable by its owner only
//   fs::readFile("/tmp/a.json")                    // -> "{}"
//   fs::readFile("/nonexistent")                   // -> unexpected(no_such_file_or_directory)
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <optional>

#include <sys/types.h>

namespace quorel::fs {

// The whole content of a regular file, read at once. Fails with the system's error code
// (a folder gives is_a_directory). Allocates the file's size.
[[nodiscard]] std::expected<std::string, std::error_code> readFile(const std::filesystem::path& path);

// Writes `bytes` through an `AtomicFile` (atomic_file.h): a temporary file beside `path`, flushed
// to disk and renamed over `path`, the folder flushed too. The mode is `mode` when given, else
// that of the file being replaced, else 0666 less the umask. On failure nothing is left behind
// and `path` is untouched.
[[nodiscard]] std::expected<void, std::error_code> writeFileAtomically(const std::filesystem::path& path,
                                                                       std::string_view bytes,
                                                                       std::optional<mode_t> mode = std::nullopt);

}  // namespace quorel::fs
