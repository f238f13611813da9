#include "core/fs/file.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorel::fs {

namespace {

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
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  std::string out;
  // Regular files are read at their size; pipes and the like grow as they deliver.
  out.resize(S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 65536);
  std::size_t used = 0;
  for (;;) {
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

std::expected<void, std::error_code> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                                         mode_t mode) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::string pattern = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  Descriptor fd(::mkstemp(pattern.data()));
  if (fd.get() < 0) return std::unexpected(lastError());
  auto fail = [&](std::error_code ec) {
    ::unlink(pattern.c_str());
    return std::unexpected(ec);
  };
  if (::fchmod(fd.get(), mode) != 0) return fail(lastError());
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(lastError());
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail(lastError());
  if (::close(fd.release()) != 0) return fail(lastError());
  if (::rename(pattern.c_str(), path.c_str()) != 0) return fail(lastError());
  return {};
}

}  // namespace quorel::fs
