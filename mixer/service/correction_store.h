// The headphone corrections the user imported, kept by the mixer one file each in its own folder
// ($XDG_DATA_HOME/quorel/corrections), in the correction's JSON form (HeadphoneCorrection's
// codec: name, preamp, filters).
//
//   auto store = CorrectionStore::load("/home/ada/.local/share/quorel/corrections", log);
//   store.store(*HeadphoneCorrection::parse("My HD 600", "Filter 1: ON PK Fc 1000 Hz Gain -3 dB Q 1"));
//       // -> every correction kept, "My HD 600" among them, in
//       //    …/corrections/my_hd_600-<16 hex digits>.json (0600, the folder 0700)
//   CorrectionStore::fileName("../My HD 600")   // -> "my_hd_600-…json": the name never chooses a path
//   store.remove("My HD 600")                   // -> the rest; the file is gone
//
// A name never becomes a path: the file's name is made of the lower-cased name's ASCII letters
// and digits (others become "_", at most 40) and the 64-bit FNV-1a hash of the lower-cased name,
// so the same name in any case is one file; the real name is kept inside the file. Files are
// written through writePrivateFile (a temporary file renamed into place, 0600, missing folders
// 0700) and read back through fs::readRegularFile (at most `maxFileBytes`, never blocking). A
// file that cannot be read, does not decode, holds a name an import would refuse
// (Configure::badCorrectionName) or one another file holds already is reported once, with its
// path, when the store is loaded, and skipped: never deleted, and never written over (an import
// whose file it would be is refused).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/audio/headphone_correction.h"

namespace quorel {

class CorrectionStore {
 public:
  // The largest file read back (a correction of twelve filters is about 1 KiB).
  static constexpr std::size_t maxFileBytes = 64 * 1024;
  using Log = std::function<void(std::string_view)>;
  using Result = std::expected<std::vector<HeadphoneCorrection>, std::string>;

  // Reads every "*.json" file of `folder` (names starting with "." are not the store's, such as
  // temporary files; a missing folder holds nothing), at most Configure::CorrectionChange::maxImported
  // of them in file-name order, and reports each one that cannot be used to `log` once, with
  // its path and why. Allocates; O(files).
  [[nodiscard]] static CorrectionStore load(std::filesystem::path folder, const Log& log);

  // The corrections kept, ordered by name ignoring case.
  [[nodiscard]] const std::vector<HeadphoneCorrection>& corrections() const { return list_; }

  // Keeps `correction`: in place of the one whose name names it (Configure::findImported: exactly,
  // else in any case), written to that one's file, else to a new file (fileName). Refused, nothing
  // written, when that file is one the store could not use or is not its own (a hash shared with
  // another name, or a file put there since), or when the write fails (the reason with the path).
  // Gives every correction kept afterwards.
  [[nodiscard]] Result store(const HeadphoneCorrection& correction);

  // Deletes the file of the correction named exactly `name`. Refused when none is, or the file
  // cannot be removed. Gives every correction kept afterwards.
  [[nodiscard]] Result remove(std::string_view name);

  // The file name a correction named `name` is kept under: "[a-z0-9_]{0,40}-[0-9a-f]{16}.json"
  // ("correction-…" when no letter or digit is left). O(name).
  [[nodiscard]] static std::string fileName(std::string_view name);

  const std::filesystem::path& folder() const { return folder_; }

 private:
  struct Entry {
    HeadphoneCorrection correction;
    std::filesystem::path file;
  };
  explicit CorrectionStore(std::filesystem::path folder) : folder_(std::move(folder)) {}
  void sort();

  std::filesystem::path folder_;
  std::vector<Entry> entries_;
  std::set<std::filesystem::path> unusable_;  // files reported at load: never written over
  std::vector<HeadphoneCorrection> list_;     // the corrections of entries_, in their order
};

}  // namespace quorel
