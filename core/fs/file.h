// Whole-file reads and atomic whole-file writes.
//
//   fs::writeFileAtomically("/tmp/a.json", "{}")   // -> {} (success); /tmp/a.json holds "{}"
//   fs::readFile("/tmp/a.json")                    // -> "{}"
//   fs::readFile("/nonexistent")                   // -> unexpected(no_such_file_or_directory)
//   fs::readRegularFile("/tmp/a.json", 1024)       // -> "{}"
//   fs::readRegularFile("/dev/zero", 1024)         // -> unexpected(FileError::notRegularFile)
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/types.h>

namespace quorel::fs {

// Why a bounded read refused a file (category "quorel.fs"; compare with `make_error_code`).
enum class FileError {
  notRegularFile = 1,  // a FIFO, device, socket or folder
  tooLarge,            // more bytes than the caller's limit
};
const std::error_category& fileErrorCategory();
std::error_code make_error_code(FileError e);

// The whole content of a regular file, read at once. Fails with the system's error code
// (a folder gives is_a_directory). Allocates the file's size.
[[nodiscard]] std::expected<std::string, std::error_code> readFile(const std::filesystem::path& path);

// Reads what is left on `fd` up to its end, at most `maxBytes`: one byte more fails with
// FileError::tooLarge, so memory stays bounded whatever the source. Blocks as the descriptor
// does; EINTR is retried. Allocates at most `maxBytes` + 1.
std::expected<std::string, std::error_code> readAtMost(int fd, std::size_t maxBytes);

// The content of a regular file of at most `maxBytes`, safe on any path: the open never blocks
// (O_NONBLOCK, so a FIFO or a device does not stall it), anything but a regular file (after
// following links) is refused with FileError::notRegularFile, a file larger than the limit with
// FileError::tooLarge before any of it is read (and also when it grows past the limit while being
// read). Other failures give the system's error code (no_such_file_or_directory, too many open
// files, permission denied, …). One descriptor, closed before returning.
std::expected<std::string, std::error_code> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes);

// Writes `bytes` to a temporary file beside `path` with the given mode, flushes it to disk and
// renames it over `path`. On failure nothing is left behind and `path` is untouched.
[[nodiscard]] std::expected<void, std::error_code> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                                         mode_t mode = 0644);

}  // namespace quorel::fs

template <>
struct std::is_error_code_enum<quorel::fs::FileError> : std::true_type {};
