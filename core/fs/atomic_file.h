// A file written beside its target and renamed over it only when complete (`fs::AtomicFile`):
// readers see the old file or the whole new one, never a part, and a failure, a destructor or a
// terminating signal leaves no temporary file behind.
//
//   auto file = fs::AtomicFile::create("/home/ada/out.wav");   // ".out.wav.tmp-Xy12Ab" beside it
//   file->write("RIFF…");                                        // -> {} (success), as often as needed
//   file->commit();                                              // -> {}; /home/ada/out.wav holds the bytes
//
// The new file's permission bits: an explicit `mode` as given (0600 for a private document), else
// those of the regular file being replaced, else 0666 less the umask (as any new file gets).
//
// Temporary files are named "." + the target's name + ".tmp-" + six letters or digits, in the
// target's folder. The first creation in a process installs a handler for SIGINT, SIGTERM and
// SIGHUP where their action is still the default (termination): it unlinks the temporary files
// alive at that moment and re-raises the signal. A program that handles or ignores those signals
// itself keeps its own handling. Creating also removes stale temporary files of the same target
// (left by a process killed with SIGKILL or by a crash): regular files of this pattern owned by
// this user and not modified for `staleAge`.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quorel::fs {

class AtomicFile {
 public:
  // Temporary files of the target untouched for this long belong to no running writer.
  static constexpr std::chrono::seconds staleAge{10};
  // How many files may be open at once with signal cleanup; more still work, without it.
  static constexpr std::size_t signalSlots = 64;

  // Opens a new temporary file beside `target` (read-write, close-on-exec). The error is the
  // system's: the folder is missing or not writable, the name too long, and so on. Allocates the
  // path; O(entries of the folder) for the stale scan.
  [[nodiscard]] static std::expected<AtomicFile, std::error_code> create(const std::filesystem::path& target,
                                                                       std::optional<mode_t> mode = std::nullopt);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Discards the temporary file unless it was committed.
  ~AtomicFile();

  // The temporary file's descriptor, for writers that take one (-1 once committed or discarded).
  // It stays owned by this object.
  int fd() const noexcept { return fd_; }
  const std::filesystem::path& target() const noexcept { return target_; }
  // The temporary file's path while it exists.
  std::filesystem::path temporaryPath() const;

  // Writes all of `bytes` at the current position, retrying short writes and interruptions.
  [[nodiscard]] std::expected<void, std::error_code> write(std::string_view bytes);

  // Flushes the file to disk, closes it, renames it over the target and flushes the folder, so
  // that the new content survives a crash. Before the rename any failure removes the temporary
  // file and leaves the target untouched; a failure to flush the folder afterwards is reported,
  // with the new content already in place. Folders whose file system cannot flush them count as
  // flushed.
  [[nodiscard]] std::expected<void, std::error_code> commit();

  // Removes the temporary file now; the target stays as it was.
  void discard() noexcept;

 private:
  AtomicFile() = default;
  void release() noexcept;

  std::filesystem::path target_;
  std::string name_;  // the temporary file's name in the folder
  int folder_ = -1;   // the folder, open for the *at calls and its own flush
  int fd_ = -1;
  int slot_ = -1;     // its entry in the signal cleanup table, or -1
};

}  // namespace quorel::fs
