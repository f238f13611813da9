// The hearing log as the service records it (`HearingRecorder`): while the configuration's
// `hearing` switch is on, every `interval` the processing nodes' meters are read and what was
// heard (HearingLog::heard, under the default output's volume) is added to the log, which is
// saved at most once per `saveInterval` and when recording stops.
//
//   HearingRecorder hearing(loop, meters, paths.hearingLog);
//   hearing.start();   // when the switch is on: reads the log file, starts the meters
//   hearing.stop();    // at exit: records the last interval and saves
//
// The log file is read once, through the bounded reader: a missing file starts an empty log; one
// that does not decode, cannot be read or is refused (no regular file, over
// HearingLog::maxFileBytes) is reported and never replaced: nothing is recorded until the mixer
// starts again.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include <boost/asio/steady_timer.hpp>

#include "core/safety/hearing_log.h"
#include "mixer/service/loop.h"
#include "mixer/service/meter_share.h"

namespace quorel {

class HearingRecorder {
 public:
  static constexpr std::chrono::seconds interval{1};
  static constexpr std::chrono::seconds saveInterval{60};

  HearingRecorder(ServiceLoop& loop, MeterShare& meters, std::filesystem::path path);

  // Starts recording when the switch is on and it does not run yet (call after every change).
  void follow();
  // Records what is left and saves; the timer stops.
  void stop();

 private:
  void start();
  void arm();
  void record();
  void save();

  ServiceLoop& loop_;
  MeterShare& meters_;
  std::filesystem::path path_;
  boost::asio::steady_timer timer_;
  bool running_ = false;
  std::optional<HearingLog> log_;  // nothing until first needed, or when the file cannot be used
  bool unusable_ = false;
  bool dirty_ = false;
  std::chrono::steady_clock::time_point saved_{};
};

}  // namespace quorel
