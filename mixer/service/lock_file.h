// The lock that keeps a second mixer of the same user from starting (`LockFile`): an exclusive
// flock on a file in the runtime folder, held while the object lives.
//
//   auto lock = LockFile::take("/run/user/1000/quorel/mixer.lock");
//   LockFile::take("/run/user/1000/quorel/mixer.lock").error()
//       // -> "another mixer is running (it holds /run/user/1000/quorel/mixer.lock)"
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "core/fs/file.h"

namespace quorel {

class LockFile {
 public:
  // Opens (making it 0600 when missing, never through a symbolic link) and locks the file; the
  // error says who holds it or what failed.
  [[nodiscard]] static std::expected<LockFile, std::string> take(const std::filesystem::path& path);

 private:
  explicit LockFile(fs::Descriptor fd) : fd_(std::move(fd)) {}
  fs::Descriptor fd_;  // the lock lasts as long as the descriptor is open
};

}  // namespace quorel
