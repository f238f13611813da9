#include "mixer/service.h"

#include <chrono>
#include <csignal>
#include <map>
#include <set>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/system_timer.hpp>

#include "core/safety/quiet_hours.h"
#include "core/text/text.h"
#include "core/time/calendar.h"
#include "mixer/service/browser_tabs.h"
#include "mixer/service/command_executor.h"
#include "mixer/service/config_store.h"
#include "mixer/service/control_requests.h"
#include "mixer/service/correction_store.h"
#include "mixer/service/files.h"
#include "mixer/service/hearing_recorder.h"
#include "mixer/service/lock_file.h"
#include "mixer/service/loop.h"
#include "mixer/service/meter_share.h"
#include "mixer/service/remote_switch.h"
#include "mixer/service/server_connection.h"
#include "mixer/service/state_files.h"
#include "mixer/service/status_feed.h"

namespace quorel {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

Mixer::Moment momentNow(const Calendar& calendar) {
  const TimePoint now = std::chrono::system_clock::now();
  return {now, QuietHours::minute(now, calendar)};
}

// The model with its configuration, a stored sleep timer that has not run out and the imported
// corrections.
Mixer restoredMixer(Config config, std::optional<SleepTimer> timer, const Calendar& calendar,
                    std::vector<HeadphoneCorrection> imported) {
  Mixer mixer(std::move(config));
  if (timer) mixer.restoreSleepTimer(std::move(timer), momentNow(calendar));
  mixer.setImported(std::move(imported));
  return mixer;
}

}  // namespace

// The loop and its parts. Everything runs on the thread of `run`; the sound server's thread only
// posts "changed" to the loop.
struct MixerService::Impl final : ServiceLoop {
  Impl(Options o, LockFile l, const ConfigStore::Loaded& loaded, std::optional<SleepTimer> timer,
       CorrectionStore storedCorrections, const ServerFactory& makeServer)
      : options(std::move(o)),
        lock(std::move(l)),
        corrections(std::move(storedCorrections)),
        model(restoredMixer(loaded.config, std::move(timer), calendarNow, corrections.corrections())),
        connection(*this,
                   makeServer([this] { asio::post(context, [this] { onGraphChanged(); }); },
                              [this](std::string_view line) { log(line); }),
                   options.maxReconnectDelay),
        config(*this, options.paths.config, loaded, {.saveDelay = options.saveDelay, .reloadDelay = options.reloadDelay}),
        state(*this, options.paths.stateFile, options.stateDelay),
        sleepFile(*this, options.paths.sleepTimer),
        meters([this] { return connection.server().takeMeters(); }),
        hearing(*this, meters, options.paths.hearingLog),
        commands(*this),
        remote(*this, config, commands, options.remote),
        tabs(*this),
        feed(*this, meters,
             {.watch = [this](std::span<const PeakWatch> w) { connection.server().watchPeaks(w); },
              .take = [this] { return connection.server().takePeaks(); }}),
        requests(*this, commands, config, remote, tabs, feed, corrections),
        wasQuiet(model.config().isQuiet(now().minute)) {}

  // ---- ServiceLoop ----

  asio::io_context& io() override { return context; }
  Mixer& mixer() override { return model; }
  Mixer::Moment now() const override { return momentNow(calendarNow); }
  const Calendar& calendar() const override { return calendarNow; }
  void log(std::string_view line) const override {
    if (options.log) options.log(line);
  }
  bool stopping() const override { return isStopping; }
  std::optional<std::string> holding() const override {
    auto problem = config.holding();
    if (problem) *problem += ": every stream is left as it is, and nothing changes until the file is fixed";
    return problem;
  }

  // The model's status with the service's part: its files, the remote interface, a configuration
  // file that cannot be used, the browsers.
  MixerStatus status() const override {
    MixerStatus s = model.status(now());
    s.files = MixerStatus::Files{.config = options.paths.config.string(),
                                 .state = options.paths.stateFile.string(),
                                 .socket = options.paths.socket().string()};
    s.remote = remote.url();
    if (auto held = holding()) {
      s.configProblem = std::move(*held);
    } else if (const auto& problem = config.problem()) {
      s.configProblem = *problem + "; changes are not saved";
    }
    s.browsers = tabs.status();
    return s;
  }

  // After anything changed: end a sleep timer that ran out, bring the streams to their settings,
  // and schedule the files and the next wake-up.
  void update(Mixer::Moment at) override {
    // Until a usable configuration is read, the streams stay as they are: no defaults applied.
    if (!config.holding()) {
      if (model.tick(at)) log("sleep timer ended: every application is muted");
      for (const std::string& name : model.forgetGone(at)) {
        log("forgot the settings of " + text::forLog(name) + ": its last stream ended and \"remember\" is off");
      }
      const std::vector<Action> actions = model.reconcile(at);
      SoundServer& server = connection.server();
      if (!actions.empty()) server.apply(actions);
      server.process(model.processing(at));
    }
    hearing.follow();
    const bool quiet = model.config().isQuiet(at.minute);
    if (quiet != wasQuiet) log(quiet ? "quiet hours began" : "quiet hours ended");
    wasQuiet = quiet;
    noteDucking();
    flushAdoptions();
    state.schedule();
    remote.follow();
    config.scheduleSave();
    sleepFile.save();
    armWake(at);
    feed.changed();
  }

  // ---- Sound server ----

  void onGraphChanged() {
    if (isStopping) return;
    Graph graph = connection.snapshot();
    const Mixer::Moment at = now();
    const Config before = model.config();
    model.observe(std::move(graph), at);
    for (const std::string& note : model.takeNotes()) log(note);
    noteChanges();
    noteAdoptions(before);
    update(at);
  }

  // The name the listing gives an application, else its key.
  std::string nameOf(std::string_view key) const {
    for (const auto& [k, name] : listed) {
      if (k == key) return name;
    }
    return std::string(key);
  }

  // Logs what observing the graph changed in the configuration: a device rule's profile applied,
  // or volumes and mutes adopted from other tools (a slider dragged in another mixer is one line
  // per application every few seconds, then its last value).
  void noteAdoptions(const Config& before) {
    const Config& after = model.config();
    if (after.activeProfile != before.activeProfile && after.activeProfile) {
      log("profile " + *after.activeProfile + " applied: the rule of the new default output asks for it");
      return;
    }
    const auto clock = std::chrono::steady_clock::now();
    for (const auto& [key, name] : listed) {
      const AppSettings was = before.settings(key), now = after.settings(key);
      if (was.volume == now.volume && was.muted == now.muted) continue;
      std::string line = "adopted from another tool: " + name + " volume " + std::to_string(now.volume) + "%" +
                         (now.muted ? ", muted" : "");
      Adoption& a = adoptions[key];
      if (clock - a.logged >= adoptionLogInterval) {
        log(line);
        a.logged = clock;
        a.pending.clear();
      } else {
        a.pending = std::move(line);
      }
    }
  }

  // The adoption lines held back, once their interval is over.
  void flushAdoptions() {
    const auto clock = std::chrono::steady_clock::now();
    for (auto& [key, a] : adoptions) {
      if (a.pending.empty() || clock - a.logged < adoptionLogInterval) continue;
      log(a.pending);
      a.logged = clock;
      a.pending.clear();
    }
  }

  // Logs when ducking starts, changes its callers or ends.
  void noteDucking() {
    const Config& c = model.config();
    Ducking::Set now = c.ducking ? model.callers() : Ducking::Set{};
    if (now == ducked) return;
    if (now.empty()) {
      log("ducking ended: no application is in a call");
    } else {
      std::string names;
      for (const std::string& key : now) names += (names.empty() ? "" : ", ") + nameOf(key);
      log("ducking: in a call: " + names + "; the other applications at " + std::to_string(c.duckLevel) + "%");
    }
    ducked = std::move(now);
  }

  // Logs applications that appeared or went, and a new default output.
  void noteChanges() {
    std::vector<std::pair<std::string, std::string>> current;
    for (const auto& app : model.applications()) current.emplace_back(app.key, app.name);
    std::set<std::string> before, after;
    for (const auto& [key, name] : listed) before.insert(key);
    for (const auto& [key, name] : current) after.insert(key);
    for (const auto& [key, name] : current) {
      if (!before.contains(key)) log("application: " + name + " (" + key + ")");
    }
    for (const auto& [key, name] : listed) {
      if (!after.contains(key)) log("application gone: " + name + " (" + key + ")");
    }
    listed = std::move(current);
    const Graph& g = model.graph();
    if (g.defaultSink != lastDefault && g.defaultSink) {
      const Graph::Device* sink = g.sinkNamed(*g.defaultSink);
      log("default output: " + std::string(sink ? sink->shownName() : std::string_view(*g.defaultSink)));
      if (auto correction = model.correction(*g.defaultSink)) log("headphone correction: " + correction->describe());
    }
    lastDefault = g.defaultSink;
  }

  // ---- Clock ----

  // A timer at the next wall-clock minute, or earlier when the model asks (a sleep timer's fade).
  void armWake(Mixer::Moment at) {
    TimePoint next = std::chrono::floor<std::chrono::minutes>(at.now) + 1min;
    if (auto w = model.nextWake(at); w && *w < next) next = *w;
    if (wakeAt == next) return;
    wakeAt = next;
    wake.expires_at(next);
    wake.async_wait([this](const boost::system::error_code& ec) {
      if (ec) return;
      wakeAt.reset();
      calendarNow = Calendar::current();  // follows a change of the machine's time zone
      update(now());
    });
  }

  // ---- Stopping ----

  void shutdown() {
    if (isStopping) return;
    isStopping = true;
    config.flush();
    sleepFile.save();
    hearing.stop();
    feed.stop();
    state.remove();
    wake.cancel();
    control.reset();
    remote.close();
    connection.disconnect();
    boost::system::error_code ignored;
    signals.cancel(ignored);
    context.stop();
  }

  asio::io_context context{1};
  Options options;
  LockFile lock;
  Calendar calendarNow = Calendar::current();
  bool isStopping = false;
  CorrectionStore corrections;
  Mixer model;
  ServerConnection connection;
  ConfigStore config;
  StateWriter state;
  SleepTimerFile sleepFile;
  MeterShare meters;
  HearingRecorder hearing;
  CommandExecutor commands;
  RemoteSwitch remote;
  BrowserTabs tabs;
  StatusFeed feed;
  ControlRequests requests;
  std::unique_ptr<ControlServer> control;  // the last made, the first gone

  asio::system_timer wake{context};
  std::optional<TimePoint> wakeAt;
  bool wasQuiet = false;
  std::vector<std::pair<std::string, std::string>> listed;  // key, name of the applications listed
  std::optional<std::string> lastDefault;
  Ducking::Set ducked;  // the callers last logged
  struct Adoption {
    std::chrono::steady_clock::time_point logged{};
    std::string pending;  // a line held back
  };
  static constexpr auto adoptionLogInterval = 3s;
  std::map<std::string, Adoption> adoptions;
  asio::signal_set signals{context};
};

MixerService::MixerService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MixerService::~MixerService() {
  if (impl_) impl_->control.reset();
}

std::expected<std::unique_ptr<MixerService>, std::string> MixerService::open(Options options, ServerFactory makeServer) {
  const MixerPaths paths = options.paths;  // a copy: options move into the service below
  if (auto folder = privateFolder(paths.runtime); !folder) return std::unexpected(folder.error());
  auto lock = LockFile::take(paths.lock());
  if (!lock) return std::unexpected(lock.error());

  if (auto ec = makePrivateFolders(paths.config.parent_path())) {
    return std::unexpected("cannot make " + paths.config.parent_path().string() + ": " + ec.message());
  }
  // The folders of the state file, the sleep timer and the hearing log are the mixer's own:
  // private, also when an earlier version made them readable by others.
  for (const auto& own : {paths.stateFile.parent_path(), paths.sleepTimer.parent_path(), paths.corrections.parent_path(),
                          paths.corrections}) {
    if (auto ec = tightenOwnFolder(own); ec && options.log) {
      options.log("cannot make " + own.string() + " private: " + ec.message());
    }
  }
  const auto loaded = ConfigStore::load(paths.config, options.log);
  auto timer = SleepTimerFile::load(paths.sleepTimer, options.log);
  auto corrections = CorrectionStore::load(paths.corrections, options.log);

  auto impl = std::make_unique<Impl>(std::move(options), std::move(*lock), loaded, std::move(timer),
                                     std::move(corrections), makeServer);
  Impl* raw = impl.get();
  ControlServer::Handlers handlers;
  handlers.answer = [raw](ControlServer::ConnectionId id, std::string_view line) { return raw->requests.answer(id, line); };
  handlers.closed = [raw](ControlServer::ConnectionId id) {
    raw->tabs.closed(id);
    raw->feed.closed(id);
  };
  auto control = ControlServer::open(raw->context, paths.socket(), std::move(handlers),
                                     [raw](std::string_view line) { raw->log(line); }, raw->options.controlLimits);
  if (!control) return std::unexpected(control.error());
  raw->control = std::move(*control);
  raw->tabs.attach(raw->control.get());
  raw->feed.attach(raw->control.get());
  raw->config.watch();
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
  asio::post(impl.context, [&impl] {
    impl.connection.connect();
    impl.update(impl.now());
  });
  impl.context.run();
}

void MixerService::stop() {
  asio::post(impl_->context, [impl = impl_.get()] { impl->shutdown(); });
}

}  // namespace quorel
