// The mixer service: one Boost.Asio event loop that ties the model (`Mixer`) to the sound
// server, the configuration file, the state file, the control socket, signals and the clock.
//
//   auto paths = MixerPaths::fromEnvironment();
//   auto service = MixerService::open({.paths = *paths, .log = log}, makePipeWireServer);
//   (*service)->run(true);   // until SIGINT or SIGTERM (or stop() from another thread)
//
// What it does, all event-driven:
//  - sound server: connects (again, with back-off from 0.1 s to 2 s after a loss), takes a
//    snapshot on every change, lets the model adopt and decide, and applies its actions;
//  - state file: `PublicState` written atomically `stateDelay` after a change, only when its
//    bytes differ; removed when the mixer stops (a crash leaves the last one);
//  - configuration: loaded at start (a missing file is a fresh configuration; one that does not
//    decode is reported and left alone), saved `saveDelay` after changes, and read again when
//    edited by hand (inotify); an edit that does not decode is reported with its JSON path, the
//    running configuration is kept and nothing is saved over the file until it is fixed;
//  - sleep timer: kept in its state file so that a restart keeps it;
//  - clock: a timer at every wall-clock minute (quiet hours, the sleep timer's minutes), and
//    while a sleep timer fades, every `Mixer::fadeStep`; nothing else wakes the loop when idle;
//  - control socket: link commands and status requests (see control/protocol.h);
//  - remote interface (remote/): an HTTP listener while the configuration's `remote` switch is
//    on, with `Config::remoteToken` (made and saved when the switch is on without one);
//  - one instance per user: a lock file in the runtime folder.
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
  static std::expected<std::unique_ptr<MixerService>, std::string> open(Options options, ServerFactory makeServer);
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
