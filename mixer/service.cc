#include "mixer/service.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cmath>
#include <set>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/system_timer.hpp>

#include "core/config/config_file.h"
#include "core/fs/file.h"
#include "core/json/json.h"
#include "core/remote/remote_api.h"
#include "core/safety/hearing_log.h"
#include "core/safety/quiet_hours.h"
#include "core/text/text.h"
#include "core/time/calendar.h"
#include "mixer/browsers.h"
#include "mixer/control/protocol.h"
#include "mixer/mixer.h"
#include "mixer/remote/routes.h"

namespace quorel {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// The lock that keeps a second mixer of the same user from starting.
class LockFile {
 public:
  static std::expected<LockFile, std::string> take(const std::filesystem::path& path) {
    fs::Descriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return std::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return std::unexpected("another mixer is running (it holds " + path.string() + ")");
      return std::unexpected("cannot lock " + path.string() + ": " + std::strerror(errno));
    }
    return LockFile(std::move(fd));
  }

 private:
  explicit LockFile(fs::Descriptor fd) : fd_(std::move(fd)) {}
  fs::Descriptor fd_;  // the lock lasts as long as the descriptor is open
};

std::string errorText(const std::error_code& ec) { return ec.message(); }

// The level at the ear and the seconds of playback that the processing nodes' meters show: the
// nodes' mean squares summed (independent sources add in power) under the output's volume, and
// the longest stretch any node played. Nothing when no node played.
std::optional<std::pair<float, double>> heard(std::span<const SoundServer::NodeMeter> meters, float volumeDB,
                                              double interval) {
  double meanSquares = 0, seconds = 0;
  for (const auto& m : meters) {
    if (m.reading.frames == 0 || !(m.rate > 0)) continue;
    meanSquares += m.reading.sumSquares / double(m.reading.frames);
    seconds = std::max(seconds, double(m.reading.frames) / m.rate);
  }
  if (seconds <= 0) return std::nullopt;
  return std::pair{HearingLog::estimate(static_cast<float>(std::sqrt(meanSquares)), volumeDB),
                   std::min(seconds, interval)};
}

}  // namespace

struct MixerService::Impl {
  asio::io_context io{1};
  Options options;
  LockFile lock;
  Mixer mixer;
  Calendar calendar = Calendar::current();
  std::unique_ptr<SoundServer> server;
  std::unique_ptr<ControlServer> control;
  Browsers browsers;  // the browser bridges connected to the control socket
  std::unique_ptr<RemoteListener> remote;  // while the configuration's `remote` switch is on
  RemoteGuard guard;
  bool remoteFailed = false;  // could not listen: not tried again until the switch goes off and on

  // Sound server
  bool connected = false;
  bool waitingNoted = false;
  std::chrono::milliseconds reconnectDelay{100};
  asio::steady_timer reconnectTimer{io};

  // State file
  asio::steady_timer stateTimer{io};
  bool statePending = false;
  std::string lastState;

  // Configuration file
  asio::steady_timer saveTimer{io};
  asio::steady_timer reloadTimer{io};
  bool savePending = false;
  bool reloadPending = false;
  std::uint64_t savedRevision = 0;
  std::optional<Config> savedConfig;  // what the file holds as far as this mixer knows
  bool fileBroken = false;            // the file does not decode: never write over it
  bool brokenNoted = false;
  asio::posix::stream_descriptor watch{io};
  std::array<char, 4096> watchBuffer{};

  // Sleep timer file
  std::uint64_t savedSleepRevision = 0;

  // Hearing log: fed every `hearingInterval` from the processing nodes' meters while the
  // configuration's `hearing` is on; saved at most once a minute and at exit.
  static constexpr std::chrono::seconds hearingInterval{1};
  static constexpr std::chrono::seconds hearingSaveInterval{60};
  asio::steady_timer hearingTimer{io};
  bool hearingRunning = false;
  std::optional<HearingLog> hearingLog;  // nothing until first needed, or when the file is broken
  bool hearingBroken = false;
  bool hearingDirty = false;
  std::chrono::steady_clock::time_point hearingSaved{};

  // Clock
  asio::system_timer wake{io};
  std::optional<TimePoint> wakeAt;
  bool wasQuiet = false;

  // Logging of changes
  std::vector<std::pair<std::string, std::string>> listed;  // key, name of the applications listed
  std::optional<std::string> lastDefault;

  asio::signal_set signals{io};
  bool stopping = false;

  Impl(Options o, LockFile l, Mixer m) : options(std::move(o)), lock(std::move(l)), mixer(std::move(m)) {}

  void log(std::string_view line) const {
    if (options.log) options.log(line);
  }

  Mixer::Clock clock() const {
    const TimePoint now = std::chrono::system_clock::now();
    return {now, QuietHours::minute(now, calendar)};
  }

  // ---- Sound server ----

  void tryConnect() {
    if (stopping) return;
    auto connectedNow = server->connect();
    if (connectedNow) {
      log("connected to the sound server");
      waitingNoted = false;
      reconnectDelay = 100ms;
      return;
    }
    if (!waitingNoted) log("waiting for the sound server: " + connectedNow.error());
    waitingNoted = true;
    scheduleReconnect();
  }

  void scheduleReconnect() {
    reconnectTimer.expires_after(reconnectDelay);
    reconnectTimer.async_wait([this](const boost::system::error_code& ec) {
      if (!ec) tryConnect();
    });
    reconnectDelay = std::min(reconnectDelay * 2, options.maxReconnectDelay);
  }

  void onGraphChanged() {
    if (stopping) return;
    Graph graph = server->snapshot();
    if (connected && !graph.connected) {
      log("lost the sound server; reconnecting");
      reconnectDelay = 100ms;
      scheduleReconnect();
    }
    connected = graph.connected;
    const Mixer::Clock at = clock();
    mixer.observe(std::move(graph), at);
    noteChanges();
    update(at);
  }

  // Logs applications that appeared or went, and a new default output.
  void noteChanges() {
    std::vector<std::pair<std::string, std::string>> now;
    for (const auto& app : mixer.applications()) now.emplace_back(app.key, app.name);
    std::set<std::string> before, after;
    for (const auto& [key, name] : listed) before.insert(key);
    for (const auto& [key, name] : now) after.insert(key);
    for (const auto& [key, name] : now) {
      if (!before.contains(key)) log("application: " + name + " (" + key + ")");
    }
    for (const auto& [key, name] : listed) {
      if (!after.contains(key)) log("application gone: " + name + " (" + key + ")");
    }
    listed = std::move(now);
    const auto& g = mixer.graph();
    if (g.defaultSink != lastDefault && g.defaultSink) {
      const Graph::Device* sink = g.sinkNamed(*g.defaultSink);
      log("default output: " + (sink && !sink->description.empty() ? sink->description : *g.defaultSink));
      if (auto correction = mixer.correction(*g.defaultSink)) log("headphone correction: " + correction->describe());
    }
    lastDefault = g.defaultSink;
  }

  // After anything changed: end a sleep timer that ran out, bring the streams to their settings,
  // and schedule the files and the next wake-up.
  void update(Mixer::Clock at) {
    if (mixer.tick(at)) log("sleep timer ended: every application is muted");
    const std::vector<Action> actions = mixer.reconcile(at);
    if (!actions.empty()) server->apply(actions);
    server->process(mixer.processing(at));
    if (mixer.config().hearing && !hearingRunning) startHearing();
    const bool quiet = mixer.config().isQuiet(at.minute);
    if (quiet != wasQuiet) log(quiet ? "quiet hours began" : "quiet hours ended");
    wasQuiet = quiet;
    scheduleState();
    syncRemote();
    if (auto line = guard.unlogged(std::chrono::steady_clock::now())) log("remote: " + *line);
    scheduleSave();
    saveSleepTimer();
    armWake(at);
  }

  // ---- Clock ----

  void armWake(Mixer::Clock at) {
    TimePoint next = std::chrono::floor<std::chrono::minutes>(at.now) + 1min;
    if (auto w = mixer.nextWake(at); w && *w < next) next = *w;
    if (wakeAt == next) return;
    wakeAt = next;
    wake.expires_at(next);
    wake.async_wait([this](const boost::system::error_code& ec) {
      if (ec) return;
      wakeAt.reset();
      calendar = Calendar::current();  // follows a change of the machine's time zone
      update(clock());
    });
  }

  // Writes `bytes` atomically to `path`, making its folder when missing; a failure is logged.
  bool writeFile(const std::filesystem::path& path, const std::string& bytes, mode_t mode) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (auto written = fs::writeFileAtomically(path, bytes, mode); !written) {
      log("cannot write " + path.string() + ": " + errorText(written.error()));
      return false;
    }
    return true;
  }

  // ---- State file ----

  void scheduleState() {
    if (statePending) return;
    statePending = true;
    stateTimer.expires_after(options.stateDelay);
    stateTimer.async_wait([this](const boost::system::error_code& ec) {
      if (!ec) writeState();
    });
  }

  void writeState() {
    statePending = false;
    if (stopping) return;
    std::string bytes = mixer.state(clock()).encode() + "\n";
    if (bytes == lastState) return;
    if (writeFile(options.paths.stateFile, bytes, 0644)) lastState = std::move(bytes);
  }

  // ---- Configuration file ----

  void scheduleSave() {
    if (mixer.configRevision() == savedRevision || savePending) return;
    savePending = true;
    saveTimer.expires_after(options.saveDelay);
    saveTimer.async_wait([this](const boost::system::error_code& ec) {
      if (!ec) saveConfigNow();
    });
  }

  void saveConfigNow() {
    savePending = false;
    if (mixer.configRevision() == savedRevision) return;
    if (fileBroken) {
      if (!brokenNoted) {
        log("not saving the configuration: " + options.paths.config.string() +
            " does not decode; fix it or remove it, and changes are saved again");
      }
      brokenNoted = true;
      return;
    }
    if (auto saved = saveConfig(options.paths.config, mixer.config()); !saved) {
      log("cannot save " + options.paths.config.string() + ": " + errorText(saved.error()));
      return;
    }
    savedConfig = mixer.config();
    savedRevision = mixer.configRevision();
  }

  void watchConfig() {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
      log(std::string("cannot watch the configuration for edits: ") + std::strerror(errno));
      return;
    }
    const auto folder = options.paths.config.parent_path();
    if (::inotify_add_watch(fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM) < 0) {
      log("cannot watch " + folder.string() + " for edits: " + std::strerror(errno));
      ::close(fd);
      return;
    }
    watch.assign(fd);
    readWatch();
  }

  void readWatch() {
    watch.async_read_some(asio::buffer(watchBuffer), [this](const boost::system::error_code& ec, std::size_t n) {
      if (ec) return;
      const std::string name = options.paths.config.filename().string();
      for (std::size_t at = 0; at + sizeof(inotify_event) <= n;) {
        inotify_event event;
        std::memcpy(&event, watchBuffer.data() + at, sizeof event);
        const char* eventName = watchBuffer.data() + at + sizeof event;
        if (event.len > 0 && name == std::string_view(eventName, ::strnlen(eventName, event.len))) scheduleReload();
        at += sizeof event + event.len;
      }
      readWatch();
    });
  }

  void scheduleReload() {
    if (reloadPending) return;
    reloadPending = true;
    reloadTimer.expires_after(options.reloadDelay);
    reloadTimer.async_wait([this](const boost::system::error_code& ec) {
      reloadPending = false;
      if (!ec) reload();
    });
  }

  void reload() {
    auto loaded = loadConfig(options.paths.config);
    if (!loaded) {
      if (loaded.error().kind == ConfigLoadError::Kind::missing) {
        if (savedConfig) log(options.paths.config.string() + " was removed; it is written again at the next change");
        savedConfig.reset();
        fileBroken = false;
        return;
      }
      log(loaded.error().message() + "; the running configuration is kept");
      fileBroken = true;
      brokenNoted = false;
      return;
    }
    if (fileBroken) log(options.paths.config.string() + " decodes again");
    fileBroken = false;
    if (savedConfig == *loaded) return;  // this mixer's own save
    savedConfig = *loaded;
    if (*loaded != mixer.config()) {
      mixer.replaceConfig(std::move(*loaded));
      log("configuration read again from " + options.paths.config.string());
    }
    savedRevision = mixer.configRevision();  // the edit wins over changes not saved yet
    update(clock());
  }

  // ---- Sleep timer file ----

  void saveSleepTimer() {
    if (mixer.sleepRevision() == savedSleepRevision) return;
    savedSleepRevision = mixer.sleepRevision();
    const auto& path = options.paths.sleepTimer;
    if (!mixer.sleepTimer()) {
      std::error_code ec;
      std::filesystem::remove(path, ec);
      return;
    }
    writeFile(path, json::encode(*mixer.sleepTimer()) + "\n", 0600);
  }

  // ---- Hearing log ----

  void startHearing() {
    if (!hearingLog && !hearingBroken) {
      const auto& path = options.paths.hearingLog;
      if (auto bytes = fs::readFile(path)) {
        if (auto log = json::decode<HearingLog>(*bytes)) {
          hearingLog = std::move(*log);
        } else {
          this->log(path.string() + ": " + log.error().message() +
                    "; the hearing log is not recorded until the file is fixed or removed");
          hearingBroken = true;
          return;
        }
      } else if (bytes.error() == std::errc::no_such_file_or_directory) {
        hearingLog.emplace();
      } else {
        // A log that exists but cannot be read now is never replaced by an empty one.
        this->log("cannot read " + path.string() + ": " + errorText(bytes.error()) +
                  "; the hearing log is not recorded (nor overwritten) until the mixer starts again");
        hearingBroken = true;
        return;
      }
    }
    if (hearingBroken) return;
    hearingRunning = true;
    server->takeMeters();  // start from now
    armHearing();
  }

  void armHearing() {
    hearingTimer.expires_after(hearingInterval);
    hearingTimer.async_wait([this](const boost::system::error_code& ec) {
      if (ec || stopping) return;
      recordHearing();
      if (mixer.config().hearing) {
        armHearing();
      } else {
        hearingRunning = false;
        saveHearing();
      }
    });
  }

  void recordHearing() {
    const auto meters = server->takeMeters();
    const auto& g = mixer.graph();
    const Graph::Device* sink = g.defaultSink ? g.sinkNamed(*g.defaultSink) : nullptr;
    float volumeDB = 0;
    if (sink && sink->props) {
      const float level = sink->props->mute ? 0.0f : sink->props->level();
      volumeDB = level > 0 ? 20 * std::log10(level) : -200.0f;
    }
    const auto at = heard(meters, volumeDB, std::chrono::duration<double>(hearingInterval).count());
    if (!at || !hearingLog) return;
    hearingLog->record(at->first, at->second, clock().now, calendar);
    hearingDirty = true;
    if (std::chrono::steady_clock::now() - hearingSaved >= hearingSaveInterval) saveHearing();
  }

  void saveHearing() {
    if (!hearingDirty || !hearingLog) return;
    if (!writeFile(options.paths.hearingLog, json::encode(*hearingLog) + "\n", 0600)) return;
    hearingDirty = false;
    hearingSaved = std::chrono::steady_clock::now();
  }

  // ---- Control socket ----

  std::string answer(ControlServer::ConnectionId connection, std::string_view line) {
    auto request = ControlProtocol::read(line);
    if (!request) return ControlProtocol::failure(request.error());
    if (const auto* tab = std::get_if<ControlProtocol::TabRequest>(&*request)) return answerTab(*tab);
    if (auto* bridge = std::get_if<ControlProtocol::BridgeRequest>(&*request)) return answerBridge(connection, *bridge);
    if (const auto* token = std::get_if<ControlProtocol::TokenRequest>(&*request)) return answerToken(*token);
    if (std::holds_alternative<ControlProtocol::StatusRequest>(*request)) {
      json::Value status = mixer.status(clock());
      json::Value files = json::Value::object();
      files["config"] = options.paths.config.string();
      files["state"] = options.paths.stateFile.string();
      files["socket"] = options.paths.socket().string();
      status["files"] = std::move(files);
      if (remote) status["remote"] = remote->url();
      if (fileBroken) status["configProblem"] = options.paths.config.string() + " does not decode; changes are not saved";
      status["browsers"] = browsers.status();
      json::Value fields = json::Value::object();
      fields["status"] = std::move(status);
      return ControlProtocol::success(fields);
    }
    const std::string& link = std::get<ControlProtocol::LinkRequest>(*request).link;
    const std::string url = "quorel://" + link;
    auto command = RemoteAPI::command(line);
    if (!command) {
      log("not a link command: " + text::forLog(url));
      return ControlProtocol::failure("not a link command: " + url);
    }
    const Mixer::Clock at = clock();
    const Mixer::Outcome outcome = mixer.execute(*command, at);
    log(text::forLog(command->url()) + ": " + text::forLog(outcome.message));
    update(at);
    json::Value fields = json::Value::object();
    fields["message"] = outcome.message;
    fields["command"] = json::parse(command->toJSON()).value_or(json::Value());
    if (outcome.done) return ControlProtocol::success(fields);
    json::Value failed = json::Value::object();
    failed["ok"] = false;
    failed["error"] = outcome.message;
    failed["command"] = fields["command"];
    return json::dump(failed);
  }

  // ---- Remote interface ----

  // Starts or stops the listener to follow the `remote` switch; a switch turned on without a
  // token gets a new one, saved at once.
  void syncRemote() {
    if (stopping) return;
    if (!mixer.config().remote) {
      if (remote) log("remote control off");
      remote.reset();
      remoteFailed = false;
      return;
    }
    if (remote || remoteFailed) return;
    if (mixer.config().remoteToken.empty()) {
      mixer.setRemoteToken(RemoteAPI::newToken());
      saveConfigNow();
      log("remote control: made an access token (see 'quorel mixer token')");
    }
    RemoteListener::Handlers handlers;
    handlers.delay = [this](const std::string& peer) { return guard.delay(peer, std::chrono::steady_clock::now()); };
    handlers.answer = [this](const Request& request, std::optional<std::string_view> authorization,
                             const std::string& peer) { return answerRemote(request, authorization, peer); };
    auto opened = RemoteListener::open(io, options.remote, std::move(handlers));
    if (!opened) {
      remoteFailed = true;
      log("remote control: " + opened.error());
      return;
    }
    remote = std::move(*opened);
    if (!RemoteListener::isLoopback(options.remote.address)) {
      log("warning: remote control listens on " + options.remote.address +
          ", reachable from other machines; anyone who learns the token controls the mixer, and requests travel "
          "unencrypted");
    }
    log("remote control on " + remote->url() + " (at most " + std::to_string(remote->maxConnections()) +
        " connections; token: 'quorel mixer token')");
  }

  std::string answerRemote(const Request& request, std::optional<std::string_view> authorization,
                           const std::string& peer) {
    const std::optional<std::string_view> bearer =
        authorization ? RemoteRoutes::bearerToken(*authorization) : std::nullopt;
    RemoteRoutes routes({
        .token = [this] { return mixer.config().remoteToken; },
        .state = [this] { return mixer.state(clock()).encode() + "\n"; },
        .execute =
            [this](const LinkCommand& command) {
              const Mixer::Clock at = clock();
              const Mixer::Outcome outcome = mixer.execute(command, at);
              log("remote: " + text::forLog(command.url()) + ": " + text::forLog(outcome.message));
              update(at);
              return RemoteRoutes::Outcome{outcome.done, outcome.message};
            },
    });
    if (!routes.authorised(bearer)) {
      const std::string what = std::string(bearer ? "wrong token" : "no token") + " (" + request.method + " " + request.path + ")";
      if (auto line = guard.failed(peer, what, std::chrono::steady_clock::now())) log("remote: " + *line);
    }
    return routes.answer(request, bearer).bytes();
  }

  std::string answerToken(const ControlProtocol::TokenRequest& request) {
    if (request.renew || mixer.config().remoteToken.empty()) {
      mixer.setRemoteToken(RemoteAPI::newToken());
      saveConfigNow();
      log(request.renew ? "remote control: a new access token replaces the old one" : "remote control: made an access token");
    }
    json::Value fields = json::Value::object();
    fields["token"] = mixer.config().remoteToken;
    fields["remote"] = mixer.config().remote;
    if (remote) fields["url"] = remote->url();
    if (fileBroken) fields["warning"] = options.paths.config.string() + " does not decode: the token is not saved";
    return ControlProtocol::success(fields);
  }

  // ---- Browser tabs ----

  // A tab command goes to the bridge of the browser that lists the tab; the tab itself changes
  // when the browser reports it again.
  std::string answerTab(const ControlProtocol::TabRequest& request) {
    auto target = browsers.find(request.id, request.browser);
    if (!target) {
      log(target.error());
      return ControlProtocol::failure(target.error());
    }
    const TabCommand command = TabCommand::set(request.id, request.volume, request.muted);
    std::string what = "tab " + std::to_string(request.id);
    const std::string site = target->tab.site();
    what += " (" + (site.empty() ? std::string() : site + ", ") + target->browser + ")";
    if (!control->push(target->connection, ControlProtocol::tabCommandPush(command))) {
      const std::string why = "the bridge of " + target->browser + " did not take the command";
      log(what + ": " + why);
      return ControlProtocol::failure(what + ": " + why);
    }
    std::string message = what + ":";
    if (command.volume) message += " volume " + std::to_string(*command.volume) + "%";
    if (command.volume && command.muted) message += ",";
    if (command.muted) message += *command.muted ? " muted" : " unmuted";
    log(message);
    json::Value fields = json::Value::object();
    fields["message"] = message;
    fields["tabCommand"] = json::toValue(command);
    return ControlProtocol::success(fields);
  }

  std::string answerBridge(ControlServer::ConnectionId connection, ControlProtocol::BridgeRequest& request) {
    const bool known = std::any_of(browsers.list().begin(), browsers.list().end(),
                                   [&](const Browsers::Browser& b) { return b.connection == connection; });
    const std::string name = browsers.attach(connection, request.browser);
    control->keepOpen(connection);
    if (request.report) browsers.report(connection, std::move(*request.report));
    if (!known) log("browser bridge connected: " + name);
    json::Value fields = json::Value::object();
    fields["browser"] = name;
    return ControlProtocol::success(fields);
  }

  void connectionClosed(ControlServer::ConnectionId connection) {
    std::string name;
    for (const auto& b : browsers.list()) {
      if (b.connection == connection) name = b.name;
    }
    if (browsers.detach(connection)) log("browser bridge gone: " + name + " (its tabs are forgotten)");
  }

  // ---- Stopping ----

  void shutdown() {
    if (stopping) return;
    stopping = true;
    if (savePending || mixer.configRevision() != savedRevision) saveConfigNow();
    saveSleepTimer();
    if (hearingRunning) recordHearing();
    saveHearing();
    hearingTimer.cancel();
    // Without a mixer the state would only grow stale: the widget then asks to start the mixer.
    std::error_code notRemoved;
    std::filesystem::remove(options.paths.stateFile, notRemoved);
    control.reset();
    remote.reset();
    server->disconnect();
    boost::system::error_code ignored;
    signals.cancel(ignored);
    io.stop();
  }
};

MixerService::MixerService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MixerService::~MixerService() {
  if (impl_) {
    impl_->control.reset();
    impl_->server.reset();  // before the loop whose handlers it may still post to
  }
}

std::expected<std::unique_ptr<MixerService>, std::string> MixerService::open(Options options, ServerFactory makeServer) {
  const MixerPaths paths = options.paths;  // a copy: options move into the service below
  if (auto folder = privateFolder(paths.runtime); !folder) return std::unexpected(folder.error());
  auto lock = LockFile::take(paths.lock());
  if (!lock) return std::unexpected(lock.error());

  std::error_code ec;
  std::filesystem::create_directories(paths.config.parent_path(), ec);
  if (ec) return std::unexpected("cannot make " + paths.config.parent_path().string() + ": " + ec.message());

  auto log = options.log;
  auto say = [&](std::string_view line) {
    if (log) log(line);
  };
  Config config;
  std::optional<Config> onFile;
  bool broken = false;
  if (auto loaded = loadConfigOrDefault(paths.config)) {
    config = *loaded;
    if (std::filesystem::exists(paths.config)) onFile = *loaded;
  } else {
    say(loaded.error().message() + "; starting with default settings, and the file is left as it is");
    broken = true;
  }

  auto impl = std::make_unique<Impl>(std::move(options), std::move(*lock), Mixer(std::move(config)));
  impl->savedConfig = std::move(onFile);
  impl->fileBroken = broken;
  impl->savedRevision = impl->mixer.configRevision();
  impl->lastState = fs::readFile(paths.stateFile).value_or("");

  if (auto bytes = fs::readFile(paths.sleepTimer)) {
    if (auto timer = json::decode<SleepTimer>(*bytes)) {
      impl->mixer.restoreSleepTimer(*timer, impl->clock());
    } else {
      say(paths.sleepTimer.string() + ": " + timer.error().message() + "; no sleep timer");
    }
  }
  impl->savedSleepRevision = impl->mixer.sleepRevision();
  impl->wasQuiet = impl->mixer.config().isQuiet(impl->clock().minute);

  Impl* raw = impl.get();
  ControlServer::Handlers handlers;
  handlers.answer = [raw](ControlServer::ConnectionId id, std::string_view line) { return raw->answer(id, line); };
  handlers.closed = [raw](ControlServer::ConnectionId id) { raw->connectionClosed(id); };
  auto control = ControlServer::open(impl->io, paths.socket(), std::move(handlers),
                                     [raw](std::string_view line) { raw->log(line); }, impl->options.controlLimits);
  if (!control) return std::unexpected(control.error());
  impl->control = std::move(*control);

  impl->server = makeServer([raw] { asio::post(raw->io, [raw] { raw->onGraphChanged(); }); },
                            [raw](std::string_view line) { raw->log(line); });
  impl->watchConfig();
  return std::unique_ptr<MixerService>(new MixerService(std::move(impl)));
}

void MixerService::run(bool handleSignals) {
  Impl& impl = *impl_;
  if (handleSignals) {
    impl.signals.add(SIGINT);
    impl.signals.add(SIGTERM);
    impl.signals.async_wait([&impl](const boost::system::error_code& ec, int) {
      if (!ec) impl.shutdown();
    });
  }
  asio::post(impl.io, [&impl] {
    impl.tryConnect();
    impl.update(impl.clock());
  });
  impl.io.run();
}

void MixerService::stop() {
  asio::post(impl_->io, [impl = impl_.get()] { impl->shutdown(); });
}

}  // namespace quorel
