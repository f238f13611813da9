// The files the service writes for others and for its next start, besides the configuration:
//  - `StateWriter`: the public state (state.json) for the widget and other readers, written
//    `delay` after a change and only when its bytes differ, removed when the mixer stops (a
//    crash leaves the last one);
//  - `SleepTimerFile`: a running sleep timer, so that a restart keeps it.
// Both are private to the user (see files.h) and read back only through the bounded reader
// (`fs::readRegularFile`): a FIFO, a device or an oversized file in their place is refused
// unread and reported with its path and reason.
//
//   StateWriter state(loop, paths.stateFile, 50ms);
//   state.schedule();                      // after a change: state.json in 50 ms, if different
//   auto timer = SleepTimerFile::load(paths.sleepTimer, log);   // -> a stored timer, or nothing
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/steady_timer.hpp>

#include "core/safety/sleep_timer.h"
#include "mixer/service/loop.h"

namespace quorel {

class StateWriter {
 public:
  // Takes what the file holds now (a file that cannot be read counts as empty) as the last state.
  StateWriter(ServiceLoop& loop, std::filesystem::path path, std::chrono::milliseconds delay);

  // Writes the state after the delay (one write for the changes until then).
  void schedule();
  // Removes the file: without a mixer the state would only grow stale.
  void remove();

 private:
  void write();

  ServiceLoop& loop_;
  std::filesystem::path path_;
  std::chrono::milliseconds delay_;
  boost::asio::steady_timer timer_;
  bool pending_ = false;
  std::string last_;
};

class SleepTimerFile {
 public:
  // The stored timer: nothing when there is none, or when the file cannot be used (then one line
  // to `log` with the path and why).
  [[nodiscard]] static std::optional<SleepTimer> load(const std::filesystem::path& path,
                                                      const std::function<void(std::string_view)>& log);

  // Takes the model's sleep revision as saved.
  SleepTimerFile(ServiceLoop& loop, std::filesystem::path path);

  // Writes the running timer, or removes the file when none runs, when the timer changed.
  void save();

 private:
  ServiceLoop& loop_;
  std::filesystem::path path_;
  std::uint64_t savedRevision_ = 0;
};

}  // namespace quorel
