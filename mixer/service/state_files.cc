/*
 * Keeps two files in step with the model: the public state, written by a timer, and the sleep
 * timer, written when its revision moves. Each writer remembers what it last dealt with and skips
 * the disk when nothing differs. Lines from the file writing go to the loop's log.
 */
#include "mixer/service/state_files.h"

#include "core/fs/file.h"
#include "core/json/json.h"
#include "core/state/state.h"
#include "mixer/service/files.h"

namespace quorel {

StateWriter::StateWriter(ServiceLoop& loop, std::filesystem::path path, std::chrono::milliseconds delay)
    : loop_(loop),
      path_(std::move(path)),
      delay_(delay),
      timer_(loop.io()),
      last_(fs::readRegularFile(path_, PublicState::maxFileBytes).value_or("")) {}

void StateWriter::schedule() {
  // Later calls do not push the timer back, so steady changes still reach the file once per delay.
  // write() clears the flag first, and the next change arms a new wait.
  if (pending_) return;
  pending_ = true;
  timer_.expires_after(delay_);
  timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) write();
  });
}

void StateWriter::write() {
  pending_ = false;
  if (loop_.stopping()) return;
  std::string bytes = loop_.mixer().state(loop_.now()).encode() + "\n";
  if (bytes == last_) return;
  // last_ moves only after a successful write, so after a failure the next schedule() tries again
  // even with equal bytes.
  if (writePrivateFile(path_, bytes, [this](std::string_view line) { loop_.log(line); })) last_ = std::move(bytes);
}

void StateWriter::remove() {
  timer_.cancel();
  std::error_code notRemoved;
  // The error_code overload keeps a failed removal from throwing while the service shuts down.
  std::filesystem::remove(path_, notRemoved);
}

std::optional<SleepTimer> SleepTimerFile::load(const std::filesystem::path& path,
                                               const std::function<void(std::string_view)>& log) {
  auto say = [&](const std::string& line) {
    if (log) log(line);
  };
  auto bytes = fs::readRegularFile(path, SleepTimer::maxFileBytes);
  if (!bytes) {
    if (bytes.error() != std::errc::no_such_file_or_directory) {
      say("cannot read " + path.string() + " (" + bytes.error().message() + "); no sleep timer");
    }
    return std::nullopt;
  }
  auto timer = json::decode<SleepTimer>(*bytes);
  if (!timer) {
    say(path.string() + ": " + timer.error().message() + "; no sleep timer");
    return std::nullopt;
  }
  return std::move(*timer);
}

SleepTimerFile::SleepTimerFile(ServiceLoop& loop, std::filesystem::path path)
    : loop_(loop), path_(std::move(path)), savedRevision_(loop.mixer().sleepRevision()) {}

void SleepTimerFile::save() {
  const Mixer& mixer = loop_.mixer();
  if (mixer.sleepRevision() == savedRevision_) return;
  savedRevision_ = mixer.sleepRevision();
  if (!mixer.sleepTimer()) {
    std::error_code notRemoved;
    std::filesystem::remove(path_, notRemoved);
    return;
  }
  (void)writePrivateFile(path_, json::encode(*mixer.sleepTimer()) + "\n", [this](std::string_view line) { loop_.log(line); });
}

}  // namespace quorel
