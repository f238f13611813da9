/*
 * Measures what was listened to, second by second, and keeps it in a log file. A timer takes the
 * meters gathered since the last tick, weighs them with the default output's volume and adds the
 * result to the log in memory, which reaches the disk less often. `follow` starts the timer, the
 * timer ends itself once the switch is off, and `stop` ends it at exit.
 */
#include "mixer/service/hearing_recorder.h"

#include <vector>

#include "core/fs/file.h"
#include "core/json/json.h"
#include "mixer/service/files.h"

namespace quorel {

HearingRecorder::HearingRecorder(ServiceLoop& loop, MeterShare& meters, std::filesystem::path path)
    : loop_(loop), meters_(meters), path_(std::move(path)), timer_(loop.io()) {}

// Turning the switch off and on again within one interval finds `running_` still set, so no second
// timer chain starts.
void HearingRecorder::follow() {
  if (loop_.mixer().config().hearing && !running_) start();
}

void HearingRecorder::start() {
  if (!log_ && !unusable_) {
    // The log is read on the first start only; later starts go on with the one in memory.
    if (auto bytes = fs::readRegularFile(path_, HearingLog::maxFileBytes)) {
      if (auto log = json::decode<HearingLog>(*bytes)) {
        log_ = std::move(*log);
      } else {
        loop_.log(path_.string() + ": " + log.error().message() +
                  "; the hearing log is not recorded until the file is fixed or removed");
        unusable_ = true;
        return;
      }
    } else if (bytes.error() == std::errc::no_such_file_or_directory) {
      log_.emplace();
    } else {
      // A log that exists but cannot be read now is never replaced by an empty one.
      loop_.log("cannot read " + path_.string() + ": " + bytes.error().message() +
                "; the hearing log is not recorded (nor overwritten) until the mixer starts again");
      unusable_ = true;
      return;
    }
  }
  if (unusable_) return;
  running_ = true;
  (void)meters_.take(MeterShare::Reader::hearing);  // start from now
  arm();
}

void HearingRecorder::arm() {
  timer_.expires_after(interval);
  timer_.async_wait([this](const boost::system::error_code& ec) {
    // A cancelled timer still calls its handler, with an error, and must not record or arm again.
    if (ec || loop_.stopping()) return;
    record();
    if (loop_.mixer().config().hearing) {
      arm();
    } else {
      running_ = false;
      save();
    }
  });
}

void HearingRecorder::record() {
  std::vector<HearingLog::Reading> readings;
  for (const auto& m : meters_.take(MeterShare::Reader::hearing)) {
    readings.push_back({.frames = m.reading.frames, .sumSquares = m.reading.sumSquares, .rate = m.rate});
  }
  const Graph& g = loop_.mixer().graph();
  const Graph::Device* sink = g.defaultSink ? g.sinkNamed(*g.defaultSink) : nullptr;
  // Without a default output or its properties, the volume counts as 0 dB.
  const float volumeDB = sink && sink->props ? HearingLog::volumeDB(sink->props->level(), sink->props->mute) : 0;
  const auto heard = HearingLog::heard(readings, volumeDB, std::chrono::duration<double>(interval).count());
  if (!heard || !log_) return;
  log_->record(heard->spl, heard->seconds, loop_.now().now, loop_.calendar());
  dirty_ = true;
  if (std::chrono::steady_clock::now() - saved_ >= saveInterval) save();
}

// A failed write leaves `dirty_` and `saved_` as they were, so the next recorded interval tries
// again instead of waiting a full `saveInterval`.
void HearingRecorder::save() {
  if (!dirty_ || !log_) return;
  if (!writePrivateFile(path_, json::encode(*log_) + "\n", [this](std::string_view line) { loop_.log(line); })) return;
  dirty_ = false;
  saved_ = std::chrono::steady_clock::now();
}

// Records before saving, so that the readings since the last tick reach the file.
void HearingRecorder::stop() {
  if (running_) record();
  save();
  timer_.cancel();
}

}  // namespace quorel
