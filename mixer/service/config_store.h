// The configuration file as the service keeps it (`ConfigStore`): read at start, saved a moment
// after the model changes it, and read again when someone edits it (inotify on its folder).
//
//   auto loaded = ConfigStore::load(path, log);   // missing: defaults; broken: defaults, reported
//   ConfigStore store(loop, path, loaded, {.saveDelay = 500ms, .reloadDelay = 100ms});
//   store.watch();
//   store.scheduleSave();   // after a change of the model's configuration
//
// A file that cannot be used (it does not decode, is no regular file, is larger than
// Config::maxFileBytes, cannot be read) is reported with its path and reason and left alone: the
// running configuration is kept and nothing is saved over the file until it is fixed (a later
// edit is read again) or removed. At start there is no running configuration yet: the store then
// holds (`holding`), and the service leaves every stream as it is and refuses changes until a
// usable file is read (or the file is removed).
//
// A hand edit is never lost to a save: before writing, the store reads the file, and when it
// changed since this mixer last read or wrote it, the mixer's changes since then are put on top
// of the edit (`merge`; a field the edit changed keeps the edit's value) and the result is
// written. An edit read while a save is pending is merged the same way.
//
//   ConfigStore::merge(onFileBefore, running, editedOnDisk)   // the edit, with the running changes on top
//
// Files are read by the rules of `readConfig`
// (core/config/config_reading.h) against the running configuration: a preset name alone chooses
// its gains, an equaliser list of the wrong length keeps the gains that play; each such note is
// logged as "<file>: <JSON path>: <what and why>".
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/config/config.h"
#include "mixer/service/loop.h"

namespace quorel {

class ConfigStore {
 public:
  // What `load` found.
  struct Loaded {
    Config config;                  // what the mixer starts with
    std::optional<Config> onFile;   // what the file holds, when it holds a configuration
    std::optional<std::string> problem;  // the file is there but unusable (why): never write over it
  };
  struct Delays {
    std::chrono::milliseconds saveDelay{500};    // a change is saved after this
    std::chrono::milliseconds reloadDelay{100};  // an edited file is read after this
  };

  // Reads the file at start. A missing file gives the defaults; an unusable one gives the
  // defaults too, with one line to `log` saying why and that the file is left as it is.
  [[nodiscard]] static Loaded load(const std::filesystem::path& path, const std::function<void(std::string_view)>& log);

  // Takes the model's configuration revision as saved.
  ConfigStore(ServiceLoop& loop, std::filesystem::path path, const Loaded& loaded, Delays delays);

  // Follows edits of the file (its folder is watched: editors replace files).
  void watch();
  // Saves after `saveDelay` when the model's configuration changed since the last save.
  void scheduleSave();
  // Saves now when the configuration changed since the last save (a broken file: never).
  void saveNow();
  // Before stopping: a pending or due save is done now.
  void flush();
  // Why the streams are left alone: the file was unusable at start and has not been fixed since
  // ("<path> does not decode (…)"); nothing once a usable file was read or the file removed.
  [[nodiscard]] std::optional<std::string> holding() const { return holding_ ? problem_ : std::nullopt; }
  // `theirs` with every value that differs between `base` and `ours` set as in `ours`: the
  // changes from `base` to `ours` replayed on top of `theirs`, field by field (an application's
  // settings field by field; lists as wholes). A field that `theirs` changed too keeps its value
  // there: a hand edit is never overwritten. An application that one side lacks counts as having
  // the default settings. Pure.
  [[nodiscard]] static Config merge(const Config& base, const Config& ours, const Config& theirs);
  // Why the file is unusable ("<path> does not decode (<JSON path>: <reason>)", "<path>: cannot
  // be read (not a regular file)"), or nothing when it is fine. It is not written meanwhile.
  [[nodiscard]] const std::optional<std::string>& problem() const { return problem_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  void readWatch();
  void scheduleReload();
  void reload();
  // Reads the file before a save: false when it must not be written (it became unusable); an
  // edit since the last read or write is merged into the model first (`edited` set).
  bool takeEditBeforeSave(bool& edited);

  ServiceLoop& loop_;
  std::filesystem::path path_;
  Delays delays_;
  boost::asio::steady_timer saveTimer_;
  boost::asio::steady_timer reloadTimer_;
  bool savePending_ = false;
  bool reloadPending_ = false;
  std::uint64_t savedRevision_ = 0;
  std::optional<Config> savedConfig_;  // what the file holds as far as this mixer knows
  std::optional<std::string> problem_;
  bool brokenNoted_ = false;
  bool holding_ = false;
  boost::asio::posix::stream_descriptor watch_;
  static constexpr std::size_t watchBufferBytes = 4096;
  std::array<char, watchBufferBytes> watchBuffer_{};
};

}  // namespace quorel
