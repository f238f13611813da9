// Whole-file reads and atomic whole-file writes.
//
//   fs::writeFileAtomically("/tmp/a.json", "{}")   // -> {} (success); /tmp/a.json holds "{}"
//   fs::readFile("/tmp/a.json")                    // -> "{}"
//   fs::readFile("/nonexistent")                   // -> unexpected(no_such_file_or_directory)
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/types.h>

namespace quorel::fs {

// The whole content of a regular file, read at once. Fails with the system's error code
// (a folder gives is_a_directory). Allocates the file's size.
[[nodiscard]] std::expected<std::string, std::error_code> readFile(const std::filesystem::path& path);

// Writes `bytes` to a temporary file beside `path` with the given mode, flushes it to disk and
// renames it over `path`. On failure nothing is left behind and `path` is untouched.
[[nodiscard]] std::expected<void, std::error_code> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                                         mode_t mode = 0644);

}  // namespace quorel::fs
