// The mixer service: one Boost.Asio event loop that ties the model (`Mixer`) to the sound
// server, the configuration file, the state file, the control socket, signals and the clock.
//
//   auto paths = MixerPaths::fromEnvironment();
//   auto service = MixerService::open({.paths = *paths, .log = log}, makePipeWireServer);
//   (*service)->run(true);   // until SIGINT or SIGTERM (or stop() from another thread)
//
// What it does, all event-driven, each job in its own part (mixer/service/, sharing the loop
// through `ServiceLoop`):
//  - sound server (`ServerConnection`): connects (again, with back-off from 0.1 s to 2 s after a
//    loss), takes a snapshot on every change; the model adopts and decides, the loop applies its
//    actions;
//  - state file (`StateWriter`): `PublicState` written atomically `stateDelay` after a change,
//    only when its bytes differ; removed when the mixer stops (a crash leaves the last one);
//  - configuration (`ConfigStore`): loaded at start (a missing file is a fresh configuration; one
//    that does not decode or is refused is reported and left alone), saved `saveDelay` after
//    changes, and read again when edited by hand (inotify); an edit that cannot be used is
//    reported with its path and reason, the running configuration is kept and nothing is saved
//    over the file until it is fixed;
//  - sleep timer (`SleepTimerFile`): kept in its file so that a restart keeps it;
//  - hearing log (`HearingRecorder`): fed from the processing nodes' meters while it is on;
//  - clock (here): a timer at every wall-clock minute (quiet hours, the sleep timer's minutes),
//    and while a sleep timer fades, every `Mixer::fadeStep`; nothing else wakes the loop when idle;
//  - control socket (`ControlRequests`, `BrowserTabs`): link commands, status and token requests,
//    the browser bridges (see control/protocol.h);
//  - remote interface (`RemoteSwitch`, remote/): an HTTP listener while the configuration's
//    `remote` switch is on, with `Config::remoteToken` (made and saved when the switch is on
//    without one);
//  - link commands from either side go through one `CommandExecutor`;
//  - one instance per user (`LockFile`): a lock file in the runtime folder.
// Every file it reads is read through `fs::readRegularFile` (never blocking, size-capped); every
// file it writes besides the configuration is private (0600, new folders 0700; see
// service/files.h). The loop runs on the thread of `run`; the sound server's own thread only
// posts "changed" to it.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mixer/control/server.h"
#include "mixer/paths.h"
#include "mixer/remote/listener.h"
#include "mixer/sound_server.h"

namespace quorel {

class MixerService {
 public:
  struct Options {
    MixerPaths paths;
    std::function<void(std::string_view)> log;        // one line per notable event
    std::chrono::milliseconds stateDelay{50};          // a change reaches state.json after this
    std::chrono::milliseconds saveDelay{500};          // the configuration is saved after this
    std::chrono::milliseconds reloadDelay{100};        // an edited file is read after this
    std::chrono::milliseconds maxReconnectDelay{2000}; // the longest wait between two attempts
    ControlLimits controlLimits = ControlServer::defaultLimits;
    // The remote interface, served while the configuration's `remote` switch is on.
    RemoteListener::Options remote;
  };
  using ServerFactory = std::function<std::unique_ptr<SoundServer>(SoundServer::Changed, SoundServer::Log)>;

  // Takes the per-user lock, loads the configuration and the sleep timer, opens the control
  // socket and makes the sound-server client (which connects once `run` starts). The error says
  // what stands in the way (another mixer runs, a folder that cannot be made, …).
  [[nodiscard]] static std::expected<std::unique_ptr<MixerService>, std::string> open(Options options, ServerFactory makeServer);
  ~MixerService();
  MixerService(const MixerService&) = delete;
  MixerService& operator=(const MixerService&) = delete;

  // Serves on the calling thread until `stop()`, or SIGINT/SIGTERM when `handleSignals`. A pending
  // save is done and the state file removed before it returns; streams keep playing.
  void run(bool handleSignals);
  // Makes `run` return soon. Safe from any thread.
  void stop();

 private:
  struct Impl;
  explicit MixerService(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorel
