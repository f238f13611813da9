// How the mixer writes its own files (state, sleep timer, hearing log): private to the user, since
// they tell what the user listens to and when. A missing folder is made readable by its owner only
// (0700); the file is written atomically, readable and writable by its owner only (0600), and a
// failure is logged with the path.
//
//   writePrivateFile("/home/ada/.local/state/quorel/sleep.json", "{…}\n", log)
//       // -> true; .local/state/quorel made 0700 when it was missing, sleep.json 0600
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace quorel {

struct PrivateFiles {
  static constexpr mode_t fileMode = 0600;
  static constexpr mode_t folderMode = 0700;
};

// Writes `bytes` to `path` atomically with PrivateFiles::fileMode, first making its missing
// folders with PrivateFiles::folderMode (an existing folder keeps its mode). False, with one line
// to `log`, when it could not. Allocates the temporary file's name.
[[nodiscard]] bool writePrivateFile(const std::filesystem::path& path, std::string_view bytes,
                                    const std::function<void(std::string_view)>& log);

// Makes the mixer's own folder `folder` private when it is a real folder of this user with any
// access for others (one an earlier version made 0755): its mode becomes PrivateFiles::folderMode.
// A missing folder, a symbolic link or another user's folder is left alone (it is made private
// when it is made). The error is the system's, from chmod.
[[nodiscard]] std::error_code tightenOwnFolder(const std::filesystem::path& folder);

// Makes `folder` and its missing parents, the new ones with PrivateFiles::folderMode; an existing
// folder keeps its mode. The error is the system's.
[[nodiscard]] std::error_code makePrivateFolders(const std::filesystem::path& folder);

}  // namespace quorel
