/*
 * Reads whole files through a descriptor and replaces files through `AtomicFile`. Both read loops
 * retry interrupted calls and stop only when read returns 0, so a reported size is a starting
 * point, not the truth. The bounded path checks type and size on the open descriptor, then hands
 * it to the loop that enforces the limit again as bytes arrive.
 */
#include "core/fs/file.h"

#include "core/fs/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorel::fs {

namespace {

// Call it straight after the failing call. In a return statement the value is built before a local
// `Descriptor` closes, so that close cannot change the error.
std::error_code lastError() { return {errno, std::generic_category()}; }



}  // namespace

void Descriptor::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::expected<std::string, std::error_code> readFile(const std::filesystem::path& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(lastError());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(lastError());
  // Opening a folder read-only succeeds, so it has to be refused here.
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  std::string out;
  // Regular files are read at their size; pipes and the like grow as they deliver.
  out.resize(S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 65536);
  std::size_t used = 0;
  for (;;) {
    // A read into no space returns 0 and would pass for the end. A 10-byte file fills its buffer,
    // which grows to 20, and the next read then finds the real end or bytes added meanwhile.
    if (used == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(lastError());
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  return out;
}

const std::error_category& fileErrorCategory() {
  class Category : public std::error_category {
   public:
    const char* name() const noexcept override { return "quorel.fs"; }
    std::string message(int value) const override {
      switch (static_cast<FileError>(value)) {
        case FileError::notRegularFile: return "not a regular file";
        case FileError::tooLarge: return "larger than the size limit";
      }
      return "unknown file error";
    }
  };
  // Error categories compare by address, so every code must refer to this one instance.
  static const Category category;
  return category;
}

// The enumerators start at 1 because an `error_code` of value 0 counts as no error.
std::error_code make_error_code(FileError e) { return {static_cast<int>(e), fileErrorCategory()}; }

// With a limit of 10 the first buffer is min(11, 4096) = 11 bytes. Ten bytes leave room for the
// read that returns 0, and succeed; an eleventh fills the buffer, and the next pass reports
// `tooLarge`.
std::expected<std::string, std::error_code> readAtMost(int fd, std::size_t maxBytes) {
  std::string out;
  std::size_t used = 0;
  for (;;) {
    // Grow in steps, but never past one byte over the limit: that byte tells "too large".
    if (used == out.size()) {
      if (out.size() > maxBytes) return std::unexpected(make_error_code(FileError::tooLarge));
      out.resize(std::min(maxBytes + 1, std::max<std::size_t>(4096, out.size() * 2)));
    }
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(lastError());
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > maxBytes) return std::unexpected(make_error_code(FileError::tooLarge));
  out.resize(used);
  return out;
}

std::expected<std::string, std::error_code> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::unexpected(lastError());
  struct stat st {};
  // Asks the descriptor, not the path, so the file checked is the file read even if the path is
  // replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(lastError());
  if (!S_ISREG(st.st_mode)) return std::unexpected(make_error_code(FileError::notRegularFile));
  // An early refusal only: a file that grows after this is caught by `readAtMost`.
  if (st.st_size > 0 && static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
    return std::unexpected(make_error_code(FileError::tooLarge));
  }
  return readAtMost(fd.get(), maxBytes);
}

std::expected<void, std::error_code> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                                         std::optional<mode_t> mode) {
  auto file = AtomicFile::create(path, mode);
  if (!file) return std::unexpected(file.error());
  // Returning here destroys `file`, which removes the temporary file; the target has not been
  // touched.
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

}  // namespace quorel::fs
