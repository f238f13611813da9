// What the mixer service's parts share (`ServiceLoop`): the event loop and its thread, the model,
// the moment, the log, and the one way to say that the model changed. `MixerService` implements
// it; each part (server connection, configuration store, state writer, hearing recorder, command
// executor, remote switch, browser tabs, control requests) holds a reference to it.
//
//   class ConfigStore { ServiceLoop& loop_; … };
//   loop_.mixer().replaceConfig(edited);
//   loop_.update(loop_.now());   // the streams follow, the files and wake-ups are scheduled
//
// Every member is called on the loop's thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "core/time/calendar.h"
#include "mixer/mixer.h"
#include "mixer/status.h"

namespace quorel {

class ServiceLoop {
 public:
  virtual ~ServiceLoop() = default;

  virtual boost::asio::io_context& io() = 0;
  virtual Mixer& mixer() = 0;
  // The moment now: the time and its minute of the day in the user's calendar.
  [[nodiscard]] virtual Mixer::Moment now() const = 0;
  // The calendar the minutes and the hearing log's days are counted in.
  [[nodiscard]] virtual const Calendar& calendar() const = 0;
  // One line per notable event.
  virtual void log(std::string_view line) const = 0;
  // After the model changed: bring the streams to their settings, schedule the files and the next
  // wake-up.
  virtual void update(Mixer::Moment at) = 0;
  // Everything the mixer sees, the service's part included.
  [[nodiscard]] virtual MixerStatus status() const = 0;
  // True once the service began to stop: timers that fire then do nothing.
  [[nodiscard]] virtual bool stopping() const = 0;
  // Why every stream is left as it is and changes are refused (the configuration file was
  // unusable at start and is not fixed yet), or nothing.
  [[nodiscard]] virtual std::optional<std::string> holding() const = 0;
};

}  // namespace quorel
