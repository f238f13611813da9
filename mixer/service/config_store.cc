#include "mixer/service/config_store.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/buffer.hpp>

#include "core/config/config_file.h"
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
    if (log) log(loaded.error().message() + "; starting with default settings, and the file is left as it is");
    out.problem = problemText(loaded.error());
  }
  return out;
}

ConfigStore::ConfigStore(ServiceLoop& loop, std::filesystem::path path, const Loaded& loaded, Delays delays)
    : loop_(loop),
      path_(std::move(path)),
      delays_(delays),
      saveTimer_(loop.io()),
      reloadTimer_(loop.io()),
      savedRevision_(loop.mixer().configRevision()),
      savedConfig_(loaded.onFile),
      problem_(loaded.problem),
      watch_(loop.io()) {}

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
  const Mixer& mixer = loop_.mixer();
  if (mixer.configRevision() == savedRevision_) return;
  if (problem_) {
    if (!brokenNoted_) {
      loop_.log("not saving the configuration: " + *problem_ + "; fix it or remove it, and changes are saved again");
    }
    brokenNoted_ = true;
    return;
  }
  if (auto saved = saveConfig(path_, mixer.config()); !saved) {
    loop_.log("cannot save " + path_.string() + ": " + saved.error().message());
    return;
  }
  savedConfig_ = mixer.config();
  savedRevision_ = mixer.configRevision();
}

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
  const auto folder = path_.parent_path();
  // IN_CREATE too: something made in the file's place (a FIFO, a link) is looked at before the
  // next save could replace it.
  constexpr std::uint32_t events = IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_CREATE;
  if (::inotify_add_watch(fd, folder.c_str(), events) < 0) {
    loop_.log("cannot watch " + folder.string() + " for edits: " + std::strerror(errno));
    ::close(fd);
    return;
  }
  watch_.assign(fd);
  readWatch();
}

void ConfigStore::readWatch() {
  watch_.async_read_some(boost::asio::buffer(watchBuffer_), [this](const boost::system::error_code& ec, std::size_t n) {
    if (ec) return;
    const std::string name = path_.filename().string();
    for (std::size_t at = 0; at + sizeof(inotify_event) <= n;) {
      inotify_event event;
      std::memcpy(&event, watchBuffer_.data() + at, sizeof event);
      const char* eventName = watchBuffer_.data() + at + sizeof event;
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
    reloadPending_ = false;
    if (!ec) reload();
  });
}

void ConfigStore::reload() {
  if (loop_.stopping()) return;
  std::vector<std::string> notes;
  auto loaded = loadConfig(path_, &loop_.mixer().config(), notes);
  for (const std::string& note : notes) loop_.log(path_.string() + ": " + note);
  if (!loaded) {
    if (loaded.error().kind == ConfigLoadError::Kind::missing) {
      if (savedConfig_) loop_.log(path_.string() + " was removed; it is written again at the next change");
      savedConfig_.reset();
      problem_.reset();
      return;
    }
    loop_.log(loaded.error().message() + "; the running configuration is kept");
    problem_ = problemText(loaded.error());
    brokenNoted_ = false;
    return;
  }
  if (problem_) loop_.log(path_.string() + " decodes again");
  problem_.reset();
  if (savedConfig_ == *loaded) return;  // this mixer's own save
  savedConfig_ = *loaded;
  Mixer& mixer = loop_.mixer();
  if (*loaded != mixer.config()) {
    mixer.replaceConfig(std::move(*loaded));
    loop_.log("configuration read again from " + path_.string());
  }
  savedRevision_ = mixer.configRevision();  // the edit wins over changes not saved yet
  loop_.update(loop_.now());
}

}  // namespace quorel
