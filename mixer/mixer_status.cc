// What the model reports: the public state (Mixer::state) and its part of MixerStatus.
#include <algorithm>
#include <cmath>

#include "mixer/mixer.h"

namespace quorel {

namespace {

// Without properties, volume and muted keep their defaults. Serves sinks and sources alike, each
// with its own default name.
MixerStatus::Device deviceStatus(const Graph::Device& d, const std::optional<std::string>& defaultName) {
  MixerStatus::Device v;
  v.id = d.id;
  v.name = d.name;
  v.description = d.description;
  if (d.props) {
    v.volume = cubicPercent(d.props->level());
    v.muted = d.props->mute;
  }
  // An empty optional equals no string, so without a default no device is marked.
  v.isDefault = defaultName == d.name;
  v.own = d.own;
  return v;
}

MixerStatus::Headphone headphoneStatus(const OutputCorrection& c) {
  return {.model = c.model,
          .from = std::string(c.from == OutputCorrection::From::rule ? MixerStatus::Headphone::fromRule
                                                                     : MixerStatus::Headphone::fromName),
          .source = c.source,
          .applies = c.applies(),
          .text = c.describe()};
}

}  // namespace

// The moment carries two clocks: a time point for the sleep timer and a minute of the day for
// quiet hours.
PublicState Mixer::state(Moment at) const {
  PublicState s;
  for (const Application& app : applications_) {
    const AppSettings settings = config_.settings(app.key);
    // Clamped for the report alone: a stored 350 shows as 200 and stays 350 in the configuration.
    s.apps.push_back({app.key, app.name, AppSettings::clampVolume(settings.volume), settings.muted, app.playing});
  }
  const Graph::Device* sink = graph_.defaultSink ? graph_.sinkNamed(*graph_.defaultSink) : nullptr;
  // A default name that matches no sink in the graph leaves the output fields at their defaults,
  // as does having no default.
  if (sink) {
    s.output = sink->shownName();
    s.macVolume = sink->props ? cubicPercent(sink->props->level()) : 0;
    s.outputVolume = s.macVolume;
  }
  for (const Graph::Device& d : graph_.sinks) {
    if (!d.own) s.outputs.emplace_back(d.shownName());
  }
  const Graph::Device* source = graph_.defaultSource ? graph_.sourceNamed(*graph_.defaultSource) : nullptr;
  // A missing default input, or one without properties, reads as not muted.
  s.micMuted = source && source->props && source->props->mute;
  for (const Profile& p : config_.profiles) s.profiles.push_back(p.name);
  s.activeProfile = config_.activeProfile;
  // 0 stands for no timer. Minutes are rounded up, so 28.5 left shows as 29.
  s.sleepMinutesLeft = sleepTimer_ ? sleepTimer_->minutesLeft(at.now) : 0;
  s.quiet = config_.isQuiet(at.minute);
  return s;
}

MixerStatus Mixer::status(Moment at) const {
  MixerStatus out;
  out.connected = graph_.connected;
  // Taken once, so the ducked volumes and the list of calls below describe the same callers.
  const Ducking::Set calls = callers();
  for (const Application& app : applications_) {
    const AppSettings settings = config_.settings(app.key);
    MixerStatus::Application& a = out.applications.emplace_back();
    a.id = app.key;
    a.name = app.name;
    a.volume = AppSettings::clampVolume(settings.volume);
    // volume above is the setting; this is what it comes to at the moment. An output's software
    // level of 0.5, for instance, turns 100 into 50.
    a.effectiveVolume = std::lround(effectivePercent(app.key, at));
    a.muted = settings.muted;
    a.playing = app.playing;
    a.output = settings.outputUID;
    a.sound = MixerStatus::Sound::of(settings);
    // Set only while ducking lowers this application. At a factor of 0.3, 100 % shows as 55, as
    // the root of 0.3 is about 0.548.
    if (const float duck = Ducking::factor(app.key, calls, config_.ducking, config_.duckLevel); duck < 1) {
      // The percent whose square-law gain is the ducked gain.
      a.duckedVolume = std::lround(effectivePercent(app.key, at) * std::sqrt(static_cast<double>(duck)));
    }
    for (std::uint64_t serial : app.streams) {
      // Dereferenced without a check: a serial listed in applications_ has to exist in graph_, so
      // the two must be updated together.
      const Graph::Stream& stream = *graph_.stream(serial);
      MixerStatus::Stream& s = a.streams.emplace_back();
      s.id = stream.id;
      s.serial = stream.serial;
      if (auto it = stream.properties.find(Graph::Keys::mediaName); it != stream.properties.end()) s.media = it->second;
      s.running = stream.running;
      if (stream.props) {
        s.channels = stream.props->channelVolumes.size();
        // Streams use the square scale and devices the cubic one: a linear 0.25 is 50 % here and
        // 63 % on a device.
        s.volume = squarePercent(stream.props->level());
        s.muted = stream.props->mute;
      }
      s.target = stream.target;
    }
    if (needsProcessing(app.key)) {
      MixerStatus::Processing& p = a.processing.emplace();
      p.sink = processingSinkName(app.key);
      // Three outcomes: a known problem leaves ready and latency unset; a sink not yet in the
      // graph gives ready false and no latency; a sink that is there gives both.
      if (auto problem = graph_.nodeProblems.find(p.sink); problem != graph_.nodeProblems.end()) {
        p.problem = problem->second;
      } else {
        p.ready = graph_.sinkNamed(p.sink) != nullptr;
        if (*p.ready) p.latency = ProcessingNode::addedLatencyFrames;
      }
    }
  }
  // Left unset when no front application can be resolved, for example before one has played.
  if (auto front = resolveApplication(LinkCommand::frontApp)) out.front = *front;
  for (const Graph::Device& d : graph_.sinks) {
    MixerStatus::Device& v = out.outputs.emplace_back(deviceStatus(d, graph_.defaultSink));
    if (auto c = OutputCorrection::of(d, config_, imported_)) v.headphone = headphoneStatus(*c);
    // Rules are looked up by node name and not reported for the mixer's own sinks.
    if (!d.own) v.rule = config_.rule(d.name);
  }
  if (!calls.empty()) {
    out.calls.emplace(calls.begin(), calls.end());
    // Calls are listed even with ducking switched off; the ducking entry needs both a call and the
    // switch.
    if (config_.ducking) out.ducking = MixerStatus::Ducking{.level = std::clamp<std::int64_t>(config_.duckLevel, 0, 100)};
  }
  for (const Graph::Device& d : graph_.sources) out.inputs.push_back(deviceStatus(d, graph_.defaultSource));
  for (const Profile& p : config_.profiles) out.profiles.push_back(p.name);
  out.activeProfile = config_.activeProfile;
  if (sleepTimer_) {
    out.sleep = MixerStatus::Sleep{.minutesLeft = sleepTimer_->minutesLeft(at.now),
                                   .end = formatRFC3339(sleepTimer_->end()),
                                   .level = fadeLevel(at)};
  }
  // Filled in even when quiet hours are off, so a panel can show the window. The times appear as
  // text and as minutes of the day: 1290 is "21:30".
  out.quiet = {.active = config_.isQuiet(at.minute),
               .forced = config_.quietForced,
               .schedule = config_.quiet.schedule(),
               .cap = config_.quiet.cap,
               .enabled = config_.quiet.enabled,
               .start = QuietHours::label(config_.quiet.start),
               .end = QuietHours::label(config_.quiet.end),
               .startMinute = config_.quiet.start,
               .endMinute = config_.quiet.end};
  out.settings = MixerStatus::Settings::of(config_);
  if (!imported_.empty()) {
    // Without imports the list is left out altogether instead of being reported empty.
    auto& list = out.corrections.emplace();
    for (const HeadphoneCorrection& c : imported_) {
      list.push_back({.name = c.name, .preamp = c.preamp, .filters = c.filters.size()});
    }
  }
  return out;
}

}  // namespace quorel
