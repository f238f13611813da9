#include "widget/provider.h"

#include <utility>

namespace quorel {

const PublicState& sample() {
  // A function-local static: initialised once, thread-safely, on first use.
  static const PublicState state{
      .apps = {{"com.apple.Music", "Music", 72, false, true},
               {"com.google.Chrome", "Chrome", 100, false, true},
               {"us.zoom.xos", "Zoom", 130, false, false}},
      .output = "AirPods Pro",
      .outputs = {},
      .macVolume = 64,
      .micMuted = false,
      .profiles = {"Desk"},
      .activeProfile = "Desk",
      .sleepMinutesLeft = 0,
      .quiet = false,
      .outputVolume = 64,
  };
  return state;
}

Provider::Provider()
    : Provider([] { return std::chrono::system_clock::now(); }, [] { return loadPublicState(); }) {}

Provider::Provider(Clock clock, Loader loader) : clock_(std::move(clock)), loader_(std::move(loader)) {}

Entry Provider::placeholder(const Context&) const { return Entry{clock_(), sample()}; }

Entry Provider::snapshot(const Context& in) const {
  Entry entry{clock_(), std::nullopt};
  if (!in.isPreview) entry.state = loader_();
  if (!entry.state) entry.state = sample();
  return entry;
}

Provider::Timeline Provider::timeline(const Context&) const {
  Entry entry{clock_(), std::nullopt};
  entry.state = loader_();
  const TimePoint reload = clock_() + reloadInterval;
  return Timeline{{std::move(entry)}, reload};
}

void Provider::getSnapshot(const Context& in, const std::function<void(Entry)>& completion) const {
  completion(snapshot(in));
}

void Provider::getTimeline(const Context& in, const std::function<void(Timeline)>& completion) const {
  completion(timeline(in));
}

}  // namespace quorel
