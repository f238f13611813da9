/*
 * Takes the lock that allows one mixer at a time. The file's existence means nothing, only the
 * flock on it does: the kernel drops that when the process ends, so a file left behind doesn't
 * block the next start.
 */
#include "mixer/service/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

#include "mixer/service/files.h"

namespace quorel {

std::expected<LockFile, std::string> LockFile::take(const std::filesystem::path& path) {
  fs::Descriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, PrivateFiles::fileMode));
  if (!fd) return std::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
  // LOCK_NB makes a second mixer fail at once instead of waiting.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::unexpected("another mixer is running (it holds " + path.string() + ")");
    return std::unexpected("cannot lock " + path.string() + ": " + std::strerror(errno));
  }
  return LockFile(std::move(fd));
}

}  // namespace quorel
