/*
 * Keeps the running configuration and its file in step in both directions. A changed model
 * revision starts the save timer, and `saveNow` looks at the file for a foreign edit before it
 * writes. In the other direction, inotify events start the reload timer, and `reload` brings the
 * edit into the model. Both paths share `savedConfig_`, the contents last known to be on file and
 * the base for merging, and `savedRevision_`, the model revision that needs no save. While
 * `problem_` is set, nothing is written.
 */
#include "mixer/service/config_store.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <boost/asio/buffer.hpp>

#include "core/config/config_file.h"
#include "core/json/json.h"
#include "core/config/config_reference.h"

namespace quorel {

namespace {

// Why a file that is there gives no configuration, for the status and the log.
std::string problemText(const ConfigLoadError& error) {
  if (error.kind == ConfigLoadError::Kind::undecodable) {
    return error.path.string() + " does not decode (" + error.error.message() + ")";
  }
  return error.message();
}

}  // namespace

// A missing file and an unusable one both leave `onFile` empty and `config` at its defaults;
// `problem` tells them apart, and the constructor starts holding when it is set.
ConfigStore::Loaded ConfigStore::load(const std::filesystem::path& path,
                                      const std::function<void(std::string_view)>& log) {
  Loaded out;
  std::vector<std::string> notes;
  auto loaded = loadConfig(path, nullptr, notes);
  if (log) {
    for (const std::string& note : notes) log(path.string() + ": " + note);
  }
  if (loaded) {
    if (auto unused = ConfigReference::unused(*loaded); !unused.empty() && log) {
      std::string line = path.string() + ": set but not used on Linux (kept in the file): ";
      for (std::size_t i = 0; i < unused.size(); ++i) line += (i ? ", " : "") + unused[i];
      log(line);
    }
    out.config = *loaded;
    out.onFile = std::move(*loaded);
  } else if (loaded.error().kind != ConfigLoadError::Kind::missing) {
    if (log) {
      log(loaded.error().message() +
          "; every stream is left as it is and the file is left alone until it is fixed (it is read again when it "
          "changes)");
    }
    out.problem = problemText(loaded.error());
  }
  return out;
}

// The model's present revision is taken as saved, so the model must already carry the loaded
// configuration here; a change made earlier would not be seen as one to save.
ConfigStore::ConfigStore(ServiceLoop& loop, std::filesystem::path path, const Loaded& loaded, Delays delays)
    : loop_(loop),
      path_(std::move(path)),
      delays_(delays),
      saveTimer_(loop.io()),
      reloadTimer_(loop.io()),
      savedRevision_(loop.mixer().configRevision()),
      savedConfig_(loaded.onFile),
      problem_(loaded.problem),
      holding_(loaded.problem.has_value()),
      watch_(loop.io()) {}

// Three-way merge: what changed from `base` to `ours` is replayed onto `theirs`. For a field that
// is 100 in `base` and 80 in `ours`, 100 in `theirs` becomes 80, while 50 in `theirs` stays 50.
Config ConfigStore::merge(const Config& base, const Config& ours, const Config& theirs) {
  json::Value b = json::toValue(base), o = json::toValue(ours), t = json::toValue(theirs);
  // An application one side lacks has the default settings there.
  const json::Value defaults = json::toValue(AppSettings());
  // A copy from before the filling below, which still shows what the edited file itself listed.
  const json::Value theirsApps = t["apps"];
  // Afterwards all three sides list the same applications. The side being walked already has each
  // of its own keys, so nothing is inserted into the object under iteration.
  for (const json::Value* side : {&b, &o, &t}) {
    for (const auto& [key, value] : side->at("apps").items()) {
      for (json::Value* other : {&b, &o, &t}) {
        if (!(*other)["apps"].contains(key)) (*other)["apps"][key] = defaults;
      }
    }
  }
  // Field by field, objects within objects; anything else (numbers, lists) as a whole. A field
  // the edit changed too keeps the edit's value.
  const auto replay = [](auto& self, json::Value& onto, const json::Value& from, const json::Value& to) -> void {
    for (const auto& [key, value] : to.items()) {
      const auto before = from.find(key);
      if (before != from.end() && *before == value) continue;
      const auto edited = onto.find(key);
      if (value.is_object() && before != from.end() && before->is_object() && edited != onto.end() &&
          edited->is_object()) {
        self(self, *edited, *before, value);
      } else if (edited == onto.end() ? before == from.end() : before != from.end() && *edited == *before) {
        // Reached when the edit left the field alone: equal to the base, or absent from both. A
        // field that the edit removed stays removed.
        onto[key] = value;
      }
    }
    // A field dropped on the running side goes only if the edit still has the base value.
    for (const auto& [key, value] : from.items()) {
      if (!to.contains(key) && onto.contains(key) && onto[key] == value) onto.erase(key);
    }
  };
  replay(replay, t, b, o);
  // Entries added above only to compare, or that the running side removed, stay out unless they
  // say something.
  json::Value& apps = t["apps"];
  // An application removed from `ours` was compared as one with default settings, so its untouched
  // fields have gone back to defaults and the entry is dropped here. If the edit changed one of
  // its fields, the entry differs from the defaults and stays.
  for (auto it = apps.begin(); it != apps.end();) {
    if ((!theirsApps.contains(it.key()) || !ours.apps.contains(it.key())) && *it == defaults) {
      it = apps.erase(it);
    } else {
      ++it;
    }
  }
  auto merged = json::decode<Config>(json::dump(t));
  // A merged tree that does not decode gives `ours` without the edit.
  return merged ? std::move(*merged) : ours;
}

// A running timer is not restarted: with a delay of 500 ms, changes at 0, 200 and 400 ms share one
// save at 500 ms.
void ConfigStore::scheduleSave() {
  if (loop_.mixer().configRevision() == savedRevision_ || savePending_) return;
  savePending_ = true;
  saveTimer_.expires_after(delays_.saveDelay);
  saveTimer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) saveNow();
  });
}

void ConfigStore::saveNow() {
  savePending_ = false;
  Mixer& mixer = loop_.mixer();
  if (mixer.configRevision() == savedRevision_) return;
  bool edited = false;
  // On false the reason is already logged and `problem_` is set, so later saves stop at the check
  // below until `reload` clears it.
  if (!problem_ && !takeEditBeforeSave(edited)) return;
  if (problem_) {
    if (!brokenNoted_) {
      loop_.log("not saving the configuration: " + *problem_ + "; fix it or remove it, and changes are saved again");
    }
    brokenNoted_ = true;
    return;
  }
  if (auto saved = saveConfig(path_, mixer.config()); !saved) {
    loop_.log("cannot save " + path_.string() + ": " + saved.error().message());
  } else {
    // Both move on only after a successful write; after a failed one the revision still differs,
    // and the next `scheduleSave` tries again.
    savedConfig_ = mixer.config();
    savedRevision_ = mixer.configRevision();
  }
  if (edited && !loop_.stopping()) loop_.update(loop_.now());  // the streams follow the edit
}

// Returns whether the save may go ahead, which a missing file allows. `edited` is set when the
// model took in an edit and the streams have to follow.
bool ConfigStore::takeEditBeforeSave(bool& edited) {
  // An edit is read against what the file held before it (a preset name changed alone, a list of
  // the wrong length), as `reload` reads one.
  std::vector<std::string> notes;
  auto onDisk = loadConfig(path_, savedConfig_ ? &*savedConfig_ : nullptr, notes);
  for (const std::string& note : notes) loop_.log(path_.string() + ": " + note);
  if (!onDisk) {
    if (onDisk.error().kind == ConfigLoadError::Kind::missing) return true;
    loop_.log(onDisk.error().message() + "; the running configuration is kept");
    problem_ = problemText(onDisk.error());
    brokenNoted_ = false;
    return false;
  }
  // An empty `savedConfig_` equals no configuration, so a file that appeared where none was known
  // counts as an edit, merged against the defaults.
  if (savedConfig_ == *onDisk) return true;
  Mixer& mixer = loop_.mixer();
  mixer.replaceConfig(merge(savedConfig_.value_or(Config()), mixer.config(), *onDisk));
  savedConfig_ = std::move(*onDisk);
  edited = true;
  loop_.log(path_.string() + " was edited before this mixer's changes were saved: they are saved on top of the edit");
  return true;
}

// Saves directly instead of waiting for the timer, then ends the waits and the watch; handlers
// that are cancelled get an error and do no work.
void ConfigStore::flush() {
  if (savePending_ || loop_.mixer().configRevision() != savedRevision_) saveNow();
  saveTimer_.cancel();
  reloadTimer_.cancel();
  boost::system::error_code ignored;
  watch_.close(ignored);
}

void ConfigStore::watch() {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    loop_.log(std::string("cannot watch the configuration for edits: ") + std::strerror(errno));
    return;
  }
  // The folder is watched because a watch on the file would stay with the old inode when another
  // file is moved into its place, and could not be set while the file is missing.
  const auto folder = path_.parent_path();
  // IN_CREATE too: something made in the file's place (a FIFO, a link) is looked at before the
  // next save could replace it.
  constexpr std::uint32_t events = IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_CREATE;
  if (::inotify_add_watch(fd, folder.c_str(), events) < 0) {
    loop_.log("cannot watch " + folder.string() + " for edits: " + std::strerror(errno));
    ::close(fd);
    return;
  }
  // From here `watch_` owns the descriptor, and `flush` closes it.
  watch_.assign(fd);
  readWatch();
}

void ConfigStore::readWatch() {
  watch_.async_read_some(boost::asio::buffer(watchBuffer_), [this](const boost::system::error_code& ec, std::size_t n) {
    if (ec) return;
    const std::string name = path_.filename().string();
    // One read can bring several events, each a fixed header followed by `len` bytes of name, so
    // the step depends on the event.
    for (std::size_t at = 0; at + sizeof(inotify_event) <= n;) {
      inotify_event event;
      std::memcpy(&event, watchBuffer_.data() + at, sizeof event);
      const char* eventName = watchBuffer_.data() + at + sizeof event;
      // The name is padded with null bytes that `len` counts, hence the `strnlen`.
      if (event.len > 0 && name == std::string_view(eventName, ::strnlen(eventName, event.len))) scheduleReload();
      at += sizeof event + event.len;
    }
    readWatch();
  });
}

void ConfigStore::scheduleReload() {
  if (reloadPending_) return;
  reloadPending_ = true;
  reloadTimer_.expires_after(delays_.reloadDelay);
  reloadTimer_.async_wait([this](const boost::system::error_code& ec) {
    // Cleared before reading, so that a later event can start a new timer.
    reloadPending_ = false;
    if (!ec) reload();
  });
}

void ConfigStore::reload() {
  // A handler already queued when its timer is cancelled still runs without an error.
  if (loop_.stopping()) return;
  std::vector<std::string> notes;
  auto loaded = loadConfig(path_, &loop_.mixer().config(), notes);
  for (const std::string& note : notes) loop_.log(path_.string() + ": " + note);
  if (!loaded) {
    if (loaded.error().kind == ConfigLoadError::Kind::missing) {
      if (savedConfig_) loop_.log(path_.string() + " was removed; it is written again at the next change");
      // With no known contents, a file that comes back is taken as an edit even if it is the same
      // as before.
      savedConfig_.reset();
      problem_.reset();
      if (std::exchange(holding_, false)) {
        loop_.log(path_.string() + " was removed: the default settings now apply to the streams");
        loop_.update(loop_.now());
      }
      return;
    }
    loop_.log(loaded.error().message() + "; the running configuration is kept");
    problem_ = problemText(loaded.error());
    brokenNoted_ = false;
    return;
  }
  if (problem_) loop_.log(path_.string() + (holding_ ? " decodes now: its settings apply to the streams" : " decodes again"));
  problem_.reset();
  const bool held = std::exchange(holding_, false);
  // The watch also reports this store's own writes, which end here instead of updating the loop
  // again. The decoded values are compared, so an edit to spacing alone ends here too.
  if (savedConfig_ == *loaded && !held) return;  // this mixer's own save
  Mixer& mixer = loop_.mixer();
  // Changes not saved yet go on top of the edit (none count while the streams were left alone).
  const bool unsaved = !held && mixer.configRevision() != savedRevision_;
  Config next = unsaved ? merge(savedConfig_.value_or(Config()), mixer.config(), *loaded) : *loaded;
  savedConfig_ = std::move(*loaded);
  if (next != mixer.config()) {
    mixer.replaceConfig(std::move(next));
    loop_.log("configuration read again from " + path_.string() +
              (unsaved ? "; the changes not saved yet are kept on top" : ""));
  }
  // Read after `replaceConfig`, so that taking in the edit does not count as a change to save.
  // With unsaved changes merged in, the old value stays and the merge is still due to be written.
  if (!unsaved) savedRevision_ = mixer.configRevision();
  loop_.update(loop_.now());
}

}  // namespace quorel
