#include "mixer/mixer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/config/identity.h"
#include "core/text/text.h"

namespace quorel {

namespace {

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
    if (!(std::abs(have - wanted) <= Mixer::sameLevel)) return false;
  }
  return true;
}

}  // namespace

Mixer::Mixer(Config config) : config_(std::move(config)) {}

void Mixer::replaceConfig(Config config) { config_ = std::move(config); }

void Mixer::setRemoteToken(std::string token) {
  if (config_.remoteToken == token) return;
  config_.remoteToken = std::move(token);
  ++configRevision_;
}

void Mixer::restoreSleepTimer(std::optional<SleepTimer> timer, Moment at) {
  if (timer && !timer->level(at.now)) timer.reset();
  if (timer != sleepTimer_) ++sleepRevision_;
  sleepTimer_ = std::move(timer);
}

// ---- Observing ----

void Mixer::observe(Graph graph, Moment at) {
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
  const bool stayedConnected = graph_.connected && graph.connected;
  const std::vector<Application> listedBefore = std::move(applications_);
  graph_ = std::move(graph);
  listApplications();
  for (const Application& app : applications_) gone_.erase(app.key);
  if (stayedConnected) {
    for (const Application& app : listedBefore) {
      if (!application(app.key)) gone_.insert_or_assign(app.key, Gone{app.name, at.now});
    }
  }

  // A device rule's profile applies when its device becomes the default output.
  if (previousDefault && graph_.defaultSink && *previousDefault != *graph_.defaultSink) {
    if (auto rule = config_.rule(*graph_.defaultSink); rule && rule->profile) {
      const Config before = config_;
      if (config_.applyProfile(*rule->profile) && config_ != before) ++configRevision_;
    }
  }
}

void Mixer::adopt(const Graph::Stream& stream, const Graph::Props& before, const Graph::Props& now, Moment at) {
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

float Mixer::fadeLevel(Moment at) const {
  if (!sleepTimer_) return 1;
  return sleepTimer_->level(at.now).value_or(0);
}

std::int64_t Mixer::cappedPercent(std::string_view key, Moment at) const {
  std::int64_t percent = AppSettings::clampVolume(config_.settings(key).volume);
  if (auto cap = config_.volumeCap(outputOf(key), at.minute)) percent = std::min(percent, AppSettings::clampVolume(*cap));
  return percent;
}

double Mixer::effectivePercent(std::string_view key, Moment at) const {
  return static_cast<double>(cappedPercent(key, at)) * fadeLevel(at) *
         std::sqrt(static_cast<double>(config_.softwareGain(outputOf(key))));
}

float Mixer::gainBeforeOutput(std::string_view key, Moment at) const {
  const float level = fadeLevel(at);
  return AppSettings::gain(cappedPercent(key, at)) * level * level *
         Ducking::factor(key, callers(), config_.ducking, config_.duckLevel);
}

float Mixer::gain(std::string_view key, Moment at) const {
  return gainBeforeOutput(key, at) * config_.softwareGain(outputOf(key));
}

std::vector<std::string> Mixer::alsoOutputs(std::string_view key) const {
  std::vector<std::string> out;
  const std::string main = outputOf(key);
  for (const std::string& uid : config_.settings(key).alsoOutputUIDs) {
    const Graph::Device* sink = graph_.findSink(uid);
    if (!sink || sink->own || sink->name == main || std::find(out.begin(), out.end(), sink->name) != out.end()) continue;
    if (out.size() == ProcessingNode::maxAlsoOutputs) break;
    out.push_back(sink->name);
  }
  return out;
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
  if (switches || AppSettings::clampVolume(s.volume) > AppSettings::unityVolume) return true;
  if (config_.hasSystemEQ() || config_.hearing) return true;
  if (!alsoOutputs(key).empty()) return true;
  const auto c = correction(outputOf(key));
  return c && c->applies();
}

bool Mixer::nodeReady(std::string_view key) const {
  if (!needsProcessing(key)) return false;
  const std::string sink = processingSinkName(key);
  return graph_.sinkNamed(sink) && !graph_.nodeProblems.contains(sink);
}

std::vector<ProcessingNode> Mixer::processing(Moment at) const {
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
    node.chain = ProcessingChain::make(settings, gainBeforeOutput(app.key, at), config_.systemEQ,
                                       headphone ? headphone->correction : std::nullopt);
    node.outputGain = config_.softwareGain(output);
    for (std::string& sink : alsoOutputs(app.key)) {
      const float level = config_.softwareGain(sink);
      node.alsoOutputs.push_back({std::move(sink), level});
    }
    nodes.push_back(std::move(node));
  }
  return nodes;
}

std::expected<std::string, std::string> Mixer::resolveApplication(std::string_view name) const {
  auto fail = [](std::string reason) { return std::unexpected(std::move(reason)); };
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

bool Mixer::tick(Moment at) {
  if (!sleepTimer_ || sleepTimer_->level(at.now)) return false;
  muteAll(true);
  sleepTimer_.reset();
  ++sleepRevision_;
  return true;
}

std::vector<std::string> Mixer::forgetGone(Moment at) {
  std::vector<std::string> forgotten;
  if (config_.remember) {
    gone_.clear();
    return forgotten;
  }
  for (auto it = gone_.begin(); it != gone_.end();) {
    if (at.now - it->second.since < forgetDelay) {
      ++it;
      continue;
    }
    if (auto settings = config_.apps.find(it->first); settings != config_.apps.end()) {
      config_.apps.erase(settings);
      ++configRevision_;
      forgotten.push_back(it->second.name);
    }
    it = gone_.erase(it);
  }
  return forgotten;
}

std::optional<TimePoint> Mixer::nextWake(Moment at) const {
  std::optional<TimePoint> forget;
  if (!config_.remember) {
    for (const auto& [key, gone] : gone_) {
      const TimePoint due = gone.since + std::chrono::duration_cast<TimePoint::duration>(forgetDelay);
      if (!forget || due < *forget) forget = due;
    }
  }
  auto sooner = [&](TimePoint t) { return forget && *forget < t ? *forget : t; };
  if (!sleepTimer_) return forget;
  const TimePoint end = sleepTimer_->end();
  const TimePoint fadeStart = addingSeconds(end, -sleepTimer_->fade());
  if (at.now < fadeStart) return sooner(fadeStart);
  if (at.now < end) return sooner(std::min<TimePoint>(at.now + fadeStep, end));
  return at.now;
}

// ---- Writing ----

std::vector<Action> Mixer::reconcile(Moment at) {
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

}  // namespace quorel
