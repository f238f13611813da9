/*
 * Makes folders and writes files that only their owner can use. Writing a file first makes its
 * missing folders, then replaces the content atomically; tightening an existing folder is a
 * separate call.
 */
#include "mixer/service/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs/file.h"

namespace quorel {

// Works from the top down by recursion: for a/b/c with only a present, b is made before c.
std::error_code makePrivateFolders(const std::filesystem::path& folder) {
  std::error_code ec;
  if (folder.empty() || std::filesystem::is_directory(folder, ec)) return {};
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto parent = makePrivateFolders(folder.parent_path())) return parent;
  }
  // EEXIST is no error, since another process may have made the folder after the check above.
  if (::mkdir(folder.c_str(), PrivateFiles::folderMode) != 0 && errno != EEXIST) {
    return {errno, std::generic_category()};
  }
  return {};
}

std::error_code tightenOwnFolder(const std::filesystem::path& folder) {
  struct stat st {};
  // `lstat` doesn't follow a symbolic link, so a link fails the folder test and its target keeps
  // its mode.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return {};
  // Tests the group and other bits: 0755 leaves 055 and is tightened, 0700 leaves 0.
  if ((st.st_mode & 077) == 0) return {};
  if (::chmod(folder.c_str(), PrivateFiles::folderMode) != 0) return {errno, std::generic_category()};
  return {};
}

bool writePrivateFile(const std::filesystem::path& path, std::string_view bytes,
                      const std::function<void(std::string_view)>& log) {
  auto say = [&](const std::string& line) {
    if (log) log(line);
  };
  if (auto ec = makePrivateFolders(path.parent_path())) {
    say("cannot write " + path.string() + ": cannot make its folder: " + ec.message());
    return false;
  }
  if (auto written = fs::writeFileAtomically(path, bytes, PrivateFiles::fileMode); !written) {
    say("cannot write " + path.string() + ": " + written.error().message());
    return false;
  }
  return true;
}

}  // namespace quorel
