#include "mixer/mixer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/config/identity.h"
#include "core/json/json.h"
#include "core/safety/quiet_hours.h"
#include "core/text/text.h"

namespace quorel {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Whether a write of ours and the values a stream shows are the same write.
bool sameWrite(const Graph::Props& written, const Graph::Props& seen) {
  return written.mute == seen.mute && written.channelVolumes == seen.channelVolumes;
}

// Whether a stream already plays as wanted: the same mute, and every channel (times the master
// volume) within half a percent of the wanted gain on the square-law scale.
bool matches(const Graph::Props& current, const Graph::Props& want) {
  if (current.mute != want.mute || current.channelVolumes.size() != want.channelVolumes.size()) return false;
  for (std::size_t i = 0; i < want.channelVolumes.size(); ++i) {
    const double have = std::sqrt(std::max(0.0, double(current.channelVolumes[i]) * current.volume));
    const double wanted = std::sqrt(std::max(0.0, double(want.channelVolumes[i])));
    if (!(std::abs(have - wanted) <= 0.005)) return false;
  }
  return true;
}

std::string_view orName(const Graph::Device& device) {
  return device.description.empty() ? std::string_view(device.name) : std::string_view(device.description);
}

std::int64_t saturatingAdd(std::int64_t base, std::int64_t step) {
  // `base` is a clamped volume (0 … 200), so only a large positive step can overflow.
  if (step > 0 && step > std::numeric_limits<std::int64_t>::max() - base) return std::numeric_limits<std::int64_t>::max();
  return base + step;
}

std::string percentText(std::int64_t percent) { return std::to_string(percent) + "%"; }

}  // namespace

Mixer::Mixer(Config config) : config_(std::move(config)) {}

void Mixer::replaceConfig(Config config) { config_ = std::move(config); }

void Mixer::setRemoteToken(std::string token) {
  if (config_.remoteToken == token) return;
  config_.remoteToken = std::move(token);
  ++configRevision_;
}

void Mixer::restoreSleepTimer(std::optional<SleepTimer> timer, Clock at) {
  if (timer && !timer->level(at.now)) timer.reset();
  if (timer != sleepTimer_) ++sleepRevision_;
  sleepTimer_ = std::move(timer);
}

// ---- Observing ----

void Mixer::observe(Graph graph, Clock at) {
  std::sort(graph.streams.begin(), graph.streams.end(),
            [](const Graph::Stream& a, const Graph::Stream& b) { return a.serial < b.serial; });
  const std::optional<std::string> previousDefault = graph_.connected ? graph_.defaultSink : std::nullopt;

  std::map<std::uint64_t, Tracked> next;
  for (const Graph::Stream& stream : graph.streams) {
    auto found = tracked_.find(stream.serial);
    Tracked t;
    if (found != tracked_.end()) {
      t = std::move(found->second);
    } else {
      t.firstSeen = at.now;
    }
    while (!t.pending.empty() && at.now - t.pending.front().at > echoTime) t.pending.pop_front();
    if (stream.props) {
      if (!t.last) {
        t.last = stream.props;  // a stream's first values are never adopted
      } else if (*t.last != *stream.props) {
        const Graph::Props before = *std::exchange(t.last, stream.props);
        auto echo = std::find_if(t.pending.begin(), t.pending.end(),
                                 [&](const Written& w) { return sameWrite(w.props, *stream.props); });
        if (echo != t.pending.end()) {
          t.pending.erase(t.pending.begin(), echo + 1);
        } else if (at.now - t.firstSeen >= graceTime) {
          adopt(stream, before, *stream.props, at);
        }
      }
    }
    next.emplace(stream.serial, std::move(t));
  }
  tracked_ = std::move(next);
  graph_ = std::move(graph);
  listApplications();

  // A device rule's profile applies when its device becomes the default output.
  if (previousDefault && graph_.defaultSink && *previousDefault != *graph_.defaultSink) {
    if (auto rule = config_.rule(*graph_.defaultSink); rule && rule->profile) {
      const Config before = config_;
      if (config_.applyProfile(*rule->profile) && config_ != before) ++configRevision_;
    }
  }
}

void Mixer::adopt(const Graph::Stream& stream, const Graph::Props& before, const Graph::Props& now, Clock at) {
  const std::optional<std::string> key = applicationKey(stream.properties);
  if (!key) return;
  AppSettings settings = config_.settings(*key);
  if (now.mute != before.mute) settings.muted = now.mute;
  const bool volumeMoved = now.channelVolumes != before.channelVolumes || now.volume != before.volume;
  // While the sleep timer fades, its volumes win. A value that is what this mixer would write
  // anyway (its cap or fade, restored by someone else) says nothing about the user's wish.
  const bool inNode = nodeReady(*key) && stream.target == processingSinkName(*key);
  if (volumeMoved && fadeLevel(at) >= 1) {
    const Graph::Props want{std::vector<float>(now.channelVolumes.size(), inNode ? 1.0f : gain(*key, at)), 1,
                            now.mute};
    if (!matches(now, want)) settings.volume = squarePercent(now.level());
  }
  setSettings(settings, *key);
}

void Mixer::listApplications() {
  std::map<std::string, Application, text::CanonicalLess> byKey;
  for (const Graph::Stream& stream : graph_.streams) {  // in serial order
    const std::optional<std::string> key = applicationKey(stream.properties);
    if (!key) continue;
    Application& app = byKey[*key];
    if (app.streams.empty()) {
      app.key = *key;
      app.name = applicationName(stream.properties, *key);
      app.oldest = stream.serial;
    }
    app.streams.push_back(stream.serial);
    app.playing = app.playing || stream.running;
    app.startedPlaying = std::max(app.startedPlaying, stream.startedPlaying);
  }
  applications_.clear();
  for (auto& [key, app] : byKey) applications_.push_back(std::move(app));
  std::sort(applications_.begin(), applications_.end(),
            [](const Application& a, const Application& b) { return a.oldest < b.oldest; });
}

const Mixer::Application* Mixer::application(std::string_view key) const {
  auto it = std::find_if(applications_.begin(), applications_.end(),
                         [&](const Application& a) { return text::canonicallyEqual(a.key, key); });
  return it == applications_.end() ? nullptr : &*it;
}

std::string Mixer::displayName(std::string_view key) const {
  const Application* app = application(key);
  return app ? app->name : std::string(key);
}

std::string Mixer::outputOf(std::string_view key) const {
  const AppSettings settings = config_.settings(key);
  if (settings.outputUID && graph_.findSink(*settings.outputUID)) return graph_.findSink(*settings.outputUID)->name;
  return graph_.defaultSink.value_or("");
}

float Mixer::fadeLevel(Clock at) const {
  if (!sleepTimer_) return 1;
  return sleepTimer_->level(at.now).value_or(0);
}

std::int64_t Mixer::cappedPercent(std::string_view key, Clock at) const {
  std::int64_t percent = AppSettings::clampVolume(config_.settings(key).volume);
  if (auto cap = config_.volumeCap(outputOf(key), at.minute)) percent = std::min(percent, AppSettings::clampVolume(*cap));
  return percent;
}

double Mixer::effectivePercent(std::string_view key, Clock at) const {
  return static_cast<double>(cappedPercent(key, at)) * fadeLevel(at);
}

float Mixer::gain(std::string_view key, Clock at) const {
  const float level = fadeLevel(at);
  return AppSettings::gain(cappedPercent(key, at)) * level * level *
         Ducking::factor(key, callers(), config_.ducking, config_.duckLevel);
}

Ducking::Set Mixer::callers() const {
  std::vector<std::string> keys;
  for (const Graph::Recording& r : graph_.recordings) {
    if (!r.running || r.fromSink) continue;
    if (auto key = applicationKey(r.properties)) keys.push_back(std::move(*key));
  }
  return Ducking::callers(keys);
}

// ---- Processing ----

std::optional<OutputCorrection> Mixer::correction(std::string_view sink) const {
  const Graph::Device* device = graph_.sinkNamed(sink);
  return device ? OutputCorrection::of(*device, config_) : std::nullopt;
}

bool Mixer::needsProcessing(std::string_view key) const {
  const AppSettings s = config_.settings(key);
  const bool switches = s.balance != 0 || s.mono || s.autoLevel || s.spikeGuard ||
                        std::any_of(s.eq.begin(), s.eq.end(), [](float g) { return g != 0; });
  if (switches || AppSettings::clampVolume(s.volume) > 100) return true;
  if (config_.hasSystemEQ() || config_.hearing) return true;
  const auto c = correction(outputOf(key));
  return c && c->applies();
}

bool Mixer::nodeReady(std::string_view key) const {
  if (!needsProcessing(key)) return false;
  const std::string sink = processingSinkName(key);
  return graph_.sinkNamed(sink) && !graph_.nodeProblems.contains(sink);
}

std::vector<ProcessingNode> Mixer::processing(Clock at) const {
  std::vector<ProcessingNode> nodes;
  for (const Application& app : applications_) {
    if (!needsProcessing(app.key)) continue;
    const AppSettings settings = config_.settings(app.key);
    const std::string output = outputOf(app.key);
    const auto headphone = correction(output);
    ProcessingNode node;
    node.app = app.key;
    node.description = "Quorel: " + app.name;
    if (settings.outputUID && graph_.findSink(*settings.outputUID)) node.output = output;
    node.chain = ProcessingChain::make(settings, gain(app.key, at), config_.systemEQ,
                                       headphone ? headphone->correction : std::nullopt);
    nodes.push_back(std::move(node));
  }
  return nodes;
}

std::optional<std::string> Mixer::resolveApplication(std::string_view name, std::string* why) const {
  auto fail = [&](std::string reason) -> std::optional<std::string> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  if (name == LinkCommand::frontApp) {
    const Application* front = nullptr;
    for (const Application& app : applications_) {
      if (app.startedPlaying > 0 && (!front || app.startedPlaying > front->startedPlaying)) front = &app;
    }
    if (!front) return fail("no application has played yet, so there is no front application");
    return front->key;
  }
  if (const Application* app = application(name)) return app->key;
  if (const Application* app = application(AppGroup::key(name))) return app->key;
  const std::string lower = text::lowercased(name);
  for (const Application& app : applications_) {
    if (text::lowercased(app.name) == lower) return app.key;
  }
  if (auto it = config_.apps.find(name); it != config_.apps.end()) return it->first;
  return fail("unknown application: " + std::string(name));
}

// ---- Commands ----

void Mixer::setSettings(const AppSettings& settings, std::string_view key) {
  const AppSettingsMap before = config_.apps;
  config_.set(settings, key);
  if (config_.apps != before) ++configRevision_;
}

void Mixer::muteAll(bool mute) {
  for (const Application& app : applications_) {
    AppSettings settings = config_.settings(app.key);
    settings.muted = mute;
    setSettings(settings, app.key);
  }
}

std::string Mixer::capNote(std::string_view key, Clock at) const {
  const std::int64_t volume = AppSettings::clampVolume(config_.settings(key).volume);
  const std::string output = outputOf(key);
  const auto cap = config_.volumeCap(output, at.minute);
  if (!cap || *cap >= volume) return "";
  const bool byQuiet = config_.isQuiet(at.minute) && config_.quiet.cap == *cap;
  return " (held at " + percentText(AppSettings::clampVolume(*cap)) + " by " +
         (byQuiet ? std::string("quiet hours") : "the rule for " + output) + ")";
}

Mixer::Outcome Mixer::execute(const LinkCommand& command, Clock at) {
  std::string why;
  auto settingsCommand = [&](std::string_view app, auto&& change) -> Outcome {
    auto key = resolveApplication(app, &why);
    if (!key) return {false, why};
    AppSettings settings = config_.settings(*key);
    std::string message = change(settings);
    setSettings(settings, *key);
    return {true, displayName(*key) + ": " + message};
  };

  return std::visit(
      Overloaded{
          [&](const LinkCommand::SetVolume& c) {
            auto outcome = settingsCommand(c.app, [&](AppSettings& s) {
              s.volume = AppSettings::clampVolume(c.volume);
              return "volume " + percentText(s.volume);
            });
            if (outcome.done) outcome.message += capNote(*resolveApplication(c.app, nullptr), at);
            return outcome;
          },
          [&](const LinkCommand::ChangeVolume& c) {
            auto outcome = settingsCommand(c.app, [&](AppSettings& s) {
              s.volume = AppSettings::clampVolume(saturatingAdd(AppSettings::clampVolume(s.volume), c.step));
              return "volume " + percentText(s.volume);
            });
            if (outcome.done) outcome.message += capNote(*resolveApplication(c.app, nullptr), at);
            return outcome;
          },
          [&](const LinkCommand::Mute& c) {
            return settingsCommand(c.app, [&](AppSettings& s) {
              s.muted = c.state.value_or(!s.muted);
              return std::string(s.muted ? "muted" : "unmuted");
            });
          },
          [&](const LinkCommand::Output& c) {
            const Graph::Device* sink = c.device ? graph_.findSink(*c.device) : nullptr;
            if (c.device && !sink) return Outcome{false, "unknown output device: " + *c.device};
            auto key = resolveApplication(c.app, &why);
            if (!key) return Outcome{false, why};
            auto outcome = settingsCommand(*key, [&](AppSettings& s) {
              s.outputUID = sink ? std::optional<std::string>(sink->name) : std::nullopt;
              return sink ? "output " + std::string(orName(*sink)) : std::string("default output");
            });
            // An explicit choice takes charge of where the streams play now.
            if (const Application* app = application(*key)) {
              for (std::uint64_t serial : app->streams) {
                const Graph::Stream* stream = graph_.stream(serial);
                tracked_[serial].managedTarget = sink ? std::nullopt : stream->target;
              }
            }
            return outcome;
          },
          [&](const LinkCommand::Profile& c) {
            const Config before = config_;
            if (!config_.applyProfile(c.name)) return Outcome{false, "unknown profile: " + c.name};
            if (config_ != before) ++configRevision_;
            return Outcome{true, "profile " + c.name};
          },
          [&](const LinkCommand::MacOutput& c) {
            const Graph::Device* sink = graph_.findSink(c.device);
            if (!sink) return Outcome{false, "unknown output device: " + c.device};
            queued_.push_back(SetDefaultSink{sink->name});
            return Outcome{true, "default output: " + std::string(orName(*sink))};
          },
          [&](const LinkCommand::MuteAll& c) {
            if (applications_.empty()) return Outcome{false, "no applications are playing through the mixer"};
            const bool anyUnmuted = std::any_of(applications_.begin(), applications_.end(),
                                                [&](const Application& a) { return !config_.settings(a.key).muted; });
            const bool mute = c.state.value_or(anyUnmuted);
            muteAll(mute);
            return Outcome{true, std::string(mute ? "muted" : "unmuted") + " all applications (" +
                                     std::to_string(applications_.size()) + ")"};
          },
          [&](const LinkCommand::Mic& c) {
            const Graph::Device* source = graph_.defaultSource ? graph_.sourceNamed(*graph_.defaultSource) : nullptr;
            if (!source) return Outcome{false, "there is no default input (microphone)"};
            const bool mute = c.state.value_or(!(source->props && source->props->mute));
            queued_.push_back(SetDeviceMute{source->serial, mute});
            return Outcome{true, std::string("microphone ") + (mute ? "muted" : "unmuted") + " (" +
                                     std::string(orName(*source)) + ")"};
          },
          [&](const LinkCommand::Sleep& c) {
            if (c.minutes <= 0) {
              const bool ran = sleepTimer_.has_value();
              if (ran) ++sleepRevision_;
              sleepTimer_.reset();
              return Outcome{true, ran ? "sleep timer cancelled" : "no sleep timer was running"};
            }
            sleepTimer_ = SleepTimer(at.now, c.minutes);
            ++sleepRevision_;
            return Outcome{true, "sleep timer: " + std::to_string(sleepTimer_->minutesLeft(at.now)) +
                                     " min, then every application fades out and is muted"};
          },
          [&](const LinkCommand::Quiet& c) {
            const Config before = config_;
            config_.quietForced = c.state;
            if (config_ != before) ++configRevision_;
            if (!c.state) {
              return Outcome{true, "quiet hours follow the schedule (" +
                                       (config_.quiet.enabled ? QuietHours::label(config_.quiet.start) + "–" +
                                                                    QuietHours::label(config_.quiet.end)
                                                              : std::string("off")) +
                                       "), now " + (config_.isQuiet(at.minute) ? "on" : "off")};
            }
            return Outcome{true, std::string("quiet hours forced ") + (*c.state ? "on" : "off")};
          },
      },
      command.value());
}

bool Mixer::tick(Clock at) {
  if (!sleepTimer_ || sleepTimer_->level(at.now)) return false;
  muteAll(true);
  sleepTimer_.reset();
  ++sleepRevision_;
  return true;
}

std::optional<TimePoint> Mixer::nextWake(Clock at) const {
  if (!sleepTimer_) return std::nullopt;
  const TimePoint end = sleepTimer_->end();
  const TimePoint fadeStart = addingSeconds(end, -sleepTimer_->fade());
  if (at.now < fadeStart) return fadeStart;
  if (at.now < end) return std::min<TimePoint>(at.now + fadeStep, end);
  return at.now;
}

// ---- Writing ----

std::vector<Action> Mixer::reconcile(Clock at) {
  std::vector<Action> out = std::exchange(queued_, {});
  for (const Application& app : applications_) {
    const AppSettings settings = config_.settings(app.key);
    const float appGain = gain(app.key, at);
    // A processed application plays into its node; the others on their chosen output, if any.
    const bool processed = nodeReady(app.key);
    const std::string nodeSink = processingSinkName(app.key);
    std::optional<std::string> target;
    if (processed) {
      target = nodeSink;
    } else if (settings.outputUID) {
      if (const Graph::Device* sink = graph_.findSink(*settings.outputUID)) target = sink->name;
    }
    for (std::uint64_t serial : app.streams) {
      const Graph::Stream& stream = *graph_.stream(serial);
      Tracked& t = tracked_[serial];
      if (stream.props && !stream.props->channelVolumes.empty()) {
        // In its node the stream plays at unity: the processor applies the gain and the mute.
        // Until it is there, it keeps its own gain (never louder on the way in).
        const bool inNode = processed && stream.target == nodeSink;
        const Graph::Props want{std::vector<float>(stream.props->channelVolumes.size(), inNode ? 1.0f : appGain), 1,
                                !inNode && settings.muted};
        const bool inFlight = !t.pending.empty() && sameWrite(t.pending.back().props, want);
        if (!matches(*stream.props, want) && !inFlight) {
          out.emplace_back(std::in_place_type<SetStreamProps>, serial, want.channelVolumes, want.mute);
          t.pending.push_back({want, at.now});
        }
      }
      if (target) {
        if (stream.target != target && t.managedTarget != target) {
          out.emplace_back(std::in_place_type<SetStreamTarget>, serial, target);
        }
        t.managedTarget = target;
      } else if (t.managedTarget) {
        if (stream.target) out.emplace_back(std::in_place_type<SetStreamTarget>, serial, std::nullopt);
        t.managedTarget.reset();
      }
    }
  }
  return out;
}

// ---- Reporting ----

PublicState Mixer::state(Clock at) const {
  PublicState s;
  for (const Application& app : applications_) {
    const AppSettings settings = config_.settings(app.key);
    s.apps.push_back({app.key, app.name, AppSettings::clampVolume(settings.volume), settings.muted, app.playing});
  }
  const Graph::Device* sink = graph_.defaultSink ? graph_.sinkNamed(*graph_.defaultSink) : nullptr;
  if (sink) {
    s.output = orName(*sink);
    s.macVolume = sink->props ? cubicPercent(sink->props->level()) : 0;
  }
  for (const Graph::Device& d : graph_.sinks) {
    if (!d.own) s.outputs.emplace_back(orName(d));
  }
  const Graph::Device* source = graph_.defaultSource ? graph_.sourceNamed(*graph_.defaultSource) : nullptr;
  s.micMuted = source && source->props && source->props->mute;
  for (const Profile& p : config_.profiles) s.profiles.push_back(p.name);
  s.activeProfile = config_.activeProfile;
  s.sleepMinutesLeft = sleepTimer_ ? sleepTimer_->minutesLeft(at.now) : 0;
  s.quiet = config_.isQuiet(at.minute);
  return s;
}

json::Value Mixer::status(Clock at) const {
  json::Value out = json::Value::object();
  out["connected"] = graph_.connected;
  json::Value apps = json::Value::array();
  for (const Application& app : applications_) {
    const AppSettings settings = config_.settings(app.key);
    json::Value a = json::Value::object();
    a["id"] = app.key;
    a["name"] = app.name;
    a["volume"] = AppSettings::clampVolume(settings.volume);
    a["effectiveVolume"] = std::lround(effectivePercent(app.key, at));
    a["muted"] = settings.muted;
    a["playing"] = app.playing;
    if (settings.outputUID) a["output"] = *settings.outputUID;
    json::Value streams = json::Value::array();
    for (std::uint64_t serial : app.streams) {
      const Graph::Stream& stream = *graph_.stream(serial);
      json::Value s = json::Value::object();
      s["id"] = stream.id;
      s["serial"] = stream.serial;
      if (auto it = stream.properties.find(Graph::Keys::mediaName); it != stream.properties.end()) s["media"] = it->second;
      s["running"] = stream.running;
      if (stream.props) {
        s["channels"] = stream.props->channelVolumes.size();
        s["volume"] = squarePercent(stream.props->level());
        s["muted"] = stream.props->mute;
      }
      if (stream.target) s["target"] = *stream.target;
      streams.push_back(std::move(s));
    }
    a["streams"] = std::move(streams);
    if (needsProcessing(app.key)) {
      const std::string sink = processingSinkName(app.key);
      json::Value p = json::Value::object();
      p["sink"] = sink;
      if (auto problem = graph_.nodeProblems.find(sink); problem != graph_.nodeProblems.end()) {
        p["problem"] = problem->second;
      } else {
        p["ready"] = graph_.sinkNamed(sink) != nullptr;
      }
      a["processing"] = std::move(p);
    }
    apps.push_back(std::move(a));
  }
  out["applications"] = std::move(apps);
  if (auto front = resolveApplication(LinkCommand::frontApp, nullptr)) out["front"] = *front;
  auto devices = [&](const std::vector<Graph::Device>& list, const std::optional<std::string>& fallback) {
    json::Value array = json::Value::array();
    for (const Graph::Device& d : list) {
      json::Value v = json::Value::object();
      v["id"] = d.id;
      v["name"] = d.name;
      v["description"] = d.description;
      if (d.props) {
        v["volume"] = cubicPercent(d.props->level());
        v["muted"] = d.props->mute;
      }
      v["default"] = fallback == d.name;
      if (d.own) v["own"] = true;
      if (&list == &graph_.sinks) {
        if (auto c = OutputCorrection::of(d, config_)) {
          v["headphone"] = {{"model", c->model},
                            {"from", c->from == OutputCorrection::From::rule ? "rule" : "name"},
                            {"source", c->source},
                            {"applies", c->applies()},
                            {"text", c->describe()}};
        }
      }
      array.push_back(std::move(v));
    }
    return array;
  };
  out["outputs"] = devices(graph_.sinks, graph_.defaultSink);
  if (auto c = callers(); !c.empty()) {
    json::Value calls = json::Value::array();
    for (const std::string& k : c) calls.push_back(k);
    out["calls"] = std::move(calls);
  }
  out["inputs"] = devices(graph_.sources, graph_.defaultSource);
  json::Value profiles = json::Value::array();
  for (const Profile& p : config_.profiles) profiles.push_back(p.name);
  out["profiles"] = std::move(profiles);
  if (config_.activeProfile) out["activeProfile"] = *config_.activeProfile;
  if (sleepTimer_) {
    out["sleep"] = {{"minutesLeft", sleepTimer_->minutesLeft(at.now)},
                    {"end", formatRFC3339(sleepTimer_->end())},
                    {"level", fadeLevel(at)}};
  }
  json::Value quiet = json::Value::object();
  quiet["active"] = config_.isQuiet(at.minute);
  if (config_.quietForced) quiet["forced"] = *config_.quietForced;
  quiet["schedule"] = config_.quiet.enabled
                          ? QuietHours::label(config_.quiet.start) + "–" + QuietHours::label(config_.quiet.end)
                          : std::string("off");
  quiet["cap"] = config_.quiet.cap;
  out["quiet"] = std::move(quiet);
  return out;
}

}  // namespace quorel
