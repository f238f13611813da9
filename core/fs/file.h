// Whole-file reads and atomic whole-file writes, and the owner of a file descriptor.
//
//   fs::writeFileAtomically("/tmp/a.json", "{}")   // -> {} (success); /tmp/a.json holds "{}"
//   fs::writeFileAtomically("/tmp/k.json", "{}", 0600)  // -> {}; readable by its owner only
//   fs::readFile("/tmp/a.json")                    // -> "{}"
//   fs::readFile("/nonexistent")                   // -> unexpected(no_such_file_or_directory)
//   fs::readRegularFile("/tmp/a.json", 1024)       // -> "{}"
//   fs::readRegularFile("/dev/zero", 1024)         // -> unexpected(FileError::notRegularFile)
//   fs::Descriptor fd(::open("/tmp/a.json", O_RDONLY));   // closed when fd goes out of scope
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <optional>

#include <sys/types.h>

namespace quorel::fs {

// Why a bounded read refused a file (category "quorel.fs"; compare with `make_error_code`).
enum class FileError {
  notRegularFile = 1,  // a FIFO, device, socket or folder
  tooLarge,            // more bytes than the caller's limit
};
const std::error_category& fileErrorCategory();
std::error_code make_error_code(FileError e);

// Owns a file descriptor (or none, -1) and closes it when destroyed or reset. Moves, never copies.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Descriptor() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor held (if any) and takes `fd`.
  void reset(int fd = -1) noexcept;

 private:
  int fd_;
};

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

// Writes `bytes` through an `AtomicFile` (atomic_file.h): a temporary file beside `path`, flushed
// to disk and renamed over `path`, the folder flushed too. The mode is `mode` when given, else
// that of the file being replaced, else 0666 less the umask. On failure nothing is left behind
// and `path` is untouched.
[[nodiscard]] std::expected<void, std::error_code> writeFileAtomically(const std::filesystem::path& path,
                                                                       std::string_view bytes,
                                                                       std::optional<mode_t> mode = std::nullopt);

}  // namespace quorel::fs

template <>
struct std::is_error_code_enum<quorel::fs::FileError> : std::true_type {};
