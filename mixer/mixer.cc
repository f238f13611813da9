/*
 * Turns snapshots of the sound server's graph and the stored configuration into the writes that
 * give applications their wanted volume, mute and output. `observe` takes a snapshot in: it
 * carries the memory of each stream over, tells the echo of a write made here from a change made
 * elsewhere, and adopts the latter into the configuration. The const methods derive gains, outputs
 * and processing nodes from that state; `reconcile` compares them with the graph and returns what
 * is still to be written, after the actions `observe` queued. Time comes in only as a `Moment`
 * from the caller, so `tick` and `forgetGone` act when called, and `nextWake` says when time alone
 * next gives them work.
 */
#include "mixer/mixer.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "core/config/identity.h"
#include "core/text/names.h"
#include "core/text/text.h"

namespace quorel {

namespace {

// Whether a write of ours and the values a stream shows are the same write.
bool sameWrite(const Graph::Props& written, const Graph::Props& seen) {
  // Exact comparison, with the master volume left out: an echo has to bring back the very channel
  // values that were written.
  return written.mute == seen.mute && written.channelVolumes == seen.channelVolumes;
}

// Whether a stream already plays as wanted: the same mute, and every channel (times the master
// volume) within half a percent of the wanted gain on the square-law scale.
bool matches(const Graph::Props& current, const Graph::Props& want) {
  // Besides deciding the match, the size check keeps the index below in range for both vectors.
  if (current.mute != want.mute || current.channelVolumes.size() != want.channelVolumes.size()) return false;
  for (std::size_t i = 0; i < want.channelVolumes.size(); ++i) {
    // The root turns a linear gain into the square-law scale: a channel at 0.5 under a master
    // volume of 0.5 is 0.25, so 0.5 here, and equals a wanted gain of 0.25. The clamp keeps a
    // negative value from becoming NaN.
    const double have = std::sqrt(std::max(0.0, double(current.channelVolumes[i]) * current.volume));
    const double wanted = std::sqrt(std::max(0.0, double(want.channelVolumes[i])));
    if (!(std::abs(have - wanted) <= Mixer::sameLevel)) return false;
  }
  return true;
}

}  // namespace

Mixer::Mixer(Config config) : config_(std::move(config)) {}

// Leaves `configRevision_` as it is, so whoever watches that counter sees no change from this
// call.
void Mixer::replaceConfig(Config config) { config_ = std::move(config); }

void Mixer::setRemoteToken(std::string token) {
  // The same token again must not raise the revision, which would announce a change that did not
  // happen.
  if (config_.remoteToken == token) return;
  config_.remoteToken = std::move(token);
  ++configRevision_;
}

void Mixer::restoreSleepTimer(std::optional<SleepTimer> timer, Moment at) {
  // A timer without a level at this moment has run out. Kept, it would make the next `tick` call
  // `muteAll` for a fade that ended long before.
  if (timer && !timer->level(at.now)) timer.reset();
  if (timer != sleepTimer_) ++sleepRevision_;
  sleepTimer_ = std::move(timer);
}

// ---- Observing ----

void Mixer::observe(Graph graph, Moment at) {
  // `listApplications` relies on this order: the first stream it meets for a key gives the
  // application its name and its age.
  std::sort(graph.streams.begin(), graph.streams.end(),
            [](const Graph::Stream& a, const Graph::Stream& b) { return a.serial < b.serial; });
  // The real device that was the default (a stay on one of the mixer's own sinks is no change).
  const std::optional<std::string> previousDefault = graph_.connected ? lastRealDefault_ : std::nullopt;

  // Rebuilt from the snapshot's streams, so the memory of a stream that has gone goes with it.
  std::map<std::uint64_t, Tracked> next;
  for (const Graph::Stream& stream : graph.streams) {
    auto found = tracked_.find(stream.serial);
    Tracked t;
    if (found != tracked_.end()) {
      t = std::move(found->second);
    } else {
      // Starts the grace time, during which changed values are noted but not adopted.
      t.firstSeen = at.now;
    }
    if (const Graph::Device* linked = stream.sink ? graph.sinkNamed(*stream.sink) : nullptr; linked && !linked->own) {
      // A link to one of the mixer's own sinks is passed over, so `home` keeps the real device the
      // stream played on before it was sent into a node. Whether that was the default is recorded
      // with it, because `home()` ignores streams that merely followed the default.
      t.home = linked->name;
      t.homeIsDefault = graph.defaultSink == linked->name;
    }
    if (stream.startedPlaying != t.seenStart) {
      // A stream the mixer just moved stops and runs again: a move, not a start.
      const bool moved = t.movedAt && at.now - *t.movedAt < rerouteTime && t.started > 0;
      // With `started` at 100, a move followed by a new start at 105 within `rerouteTime` leaves
      // `started` at 100. `seenStart` still becomes 105, so the next snapshot does not take the
      // same start for a new one after the time has run out.
      if (!moved) t.started = stream.startedPlaying;
      t.seenStart = stream.startedPlaying;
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
          // Older writes go along with the one echoed, since the server has moved past them: with
          // A, B and C pending, seeing B leaves only C.
          t.pending.erase(t.pending.begin(), echo + 1);
        } else if (at.now - t.firstSeen >= graceTime) {
          // Neither an echo nor within the grace time, so someone else changed it. `graph_` still
          // holds the previous snapshot here, and `adopt` judges the change against that one.
          adopt(stream, before, *stream.props, at);
        }
      }
    }
    next.emplace(stream.serial, std::move(t));
  }
  tracked_ = std::move(next);
  // Has to be read before `graph_` is replaced. Applications missing because the connection was
  // down are not counted as gone.
  const bool stayedConnected = graph_.connected && graph.connected;
  const std::vector<Application> listedBefore = std::move(applications_);
  graph_ = std::move(graph);
  // Needs the new `graph_` and the new `tracked_`, and has to come before the own nodes are looked
  // at, as `adoptOwn` finds a node's owner in the new list.
  listApplications();
  keepDefaultReal();

  std::map<std::uint64_t, OwnNode> ownBefore = std::exchange(own_, {});
  for (const Graph::Device& d : graph_.sinks) {
    if (!d.own) continue;
    for (auto [serial, props, isStream] : {std::tuple{d.serial, &d.props, false},
                                           std::tuple{d.outputStream, &d.outputProps, true}}) {
      // Serial 0 stands for no node, such as a sink whose output stream is not there.
      if (serial == 0) continue;
      auto found = ownBefore.find(serial);
      // The entry must exist before `adoptOwn` runs; a node not seen before starts its grace time
      // now.
      own_[serial] = found != ownBefore.end() ? found->second : OwnNode{at.now, std::nullopt};
      adoptOwn(serial, *props, isStream, at);
    }
  }

  for (const Application& app : applications_) gone_.erase(app.key);
  if (stayedConnected) {
    for (const Application& app : listedBefore) {
      // `since` is set in the one snapshot where the application drops out of the list, so the
      // delay in `forgetGone` runs from there.
      if (!application(app.key)) gone_.insert_or_assign(app.key, Gone{app.name, at.now});
    }
  }

  // A device rule's profile applies when its device becomes the default output.
  if (previousDefault && lastRealDefault_ && *previousDefault != *lastRealDefault_) {
    // `previousDefault` is empty on the first connected snapshot, so connecting alone applies no
    // profile; only a change from one real device to another does.
    if (auto rule = config_.rule(*lastRealDefault_); rule && rule->profile) {
      const Config before = config_;
      if (config_.applyProfile(*rule->profile) && config_ != before) ++configRevision_;
    }
  }
}

// Takes over only what moved between the two readings. Comparing with `before` and not with the
// stored settings keeps a volume change from dragging along a mute that merely has not been
// written yet.
void Mixer::adopt(const Graph::Stream& stream, const Graph::Props& before, const Graph::Props& now, Moment at) {
  const std::optional<std::string> key = applicationKey(stream.properties);
  if (!key) return;
  AppSettings settings = config_.settings(*key);
  if (now.mute != before.mute) settings.muted = now.mute;
  const bool volumeMoved = now.channelVolumes != before.channelVolumes || now.volume != before.volume;
  // While the sleep timer fades, its volumes win. A value that is what this mixer would write
  // anyway (its cap or fade, restored by someone else) says nothing about the user's wish.
  if (volumeMoved && fadeLevel(at) >= 1) {
    // The gain `reconcile` would aim for, on the device the stream plays on or else the
    // application's.
    const float sg = streamGain(*key, graph_.playsOn(stream).value_or(playsOn(*key)), at);
    const Graph::Props want{std::vector<float>(now.channelVolumes.size(), sg), 1, now.mute};
    // With a volume of 80 under a cap of 50, a stream put back to the gain for 50 leaves the
    // stored 80 alone, so the full volume returns when the cap ends.
    if (!matches(now, want)) settings.volume = squarePercent(now.level());
  }
  setSettings(settings, *key);
}

// Remembers the latest real default output, and when the default lands on one of the mixer's own
// sinks queues one move back.
void Mixer::keepDefaultReal() {
  auto isOwn = [&](const std::optional<std::string>& name) {
    const Graph::Device* d = name ? graph_.sinkNamed(*name) : nullptr;
    return d && d->own ? d : nullptr;
  };
  if (const Graph::Device* d = graph_.defaultSink ? graph_.sinkNamed(*graph_.defaultSink) : nullptr; d && !d->own) {
    lastRealDefault_ = d->name;
  }
  // The configured sink is asked first: it can name an own sink while the actual default is still
  // a real device.
  const Graph::Device* landed = isOwn(graph_.configuredSink);
  if (!landed) landed = isOwn(graph_.defaultSink);
  if (!landed) {
    // Arms the correction again, so a later landing on the same sink is answered too.
    defaultCorrected_.reset();
    return;
  }
  // Once per landing: the echo of the move back (or a server that keeps it there) asks nothing more.
  if (defaultCorrected_ == landed->name) return;
  // Set before a way back is looked for, so that the note about having none is also given once per
  // landing.
  defaultCorrected_ = landed->name;
  const std::string back = realDefault();
  if (back.empty()) {
    notes_.push_back("the default output was set to " + std::string(landed->shownName()) +
                     ", one of the mixer's own sinks, and there is no other output to move it to");
    return;
  }
  // Leaves with the next `reconcile`, ahead of the actions for streams.
  queued_.emplace_back(std::in_place_type<SetDefaultSink>, back);
  const Graph::Device* to = graph_.sinkNamed(back);
  notes_.push_back("the default output was set to " + std::string(landed->shownName()) +
                   ", one of the mixer's own sinks; moved it back to " +
                   std::string(to ? to->shownName() : std::string_view(back)));
}

// The current default if it is real, else the last real one if it is still in the graph, else the
// first real sink. Empty when there is none, which callers have to expect.
std::string Mixer::realDefault() const {
  for (const std::optional<std::string>& name : {graph_.defaultSink, lastRealDefault_}) {
    const Graph::Device* d = name ? graph_.sinkNamed(*name) : nullptr;
    if (d && !d->own) return d->name;
  }
  for (const Graph::Device& d : graph_.sinks) {
    if (!d.own) return d.name;
  }
  return "";
}

// The nodes are meant to play at unity. A volume or mute set on one is folded into its
// application's settings, and the node is then put back to unity.
void Mixer::adoptOwn(std::uint64_t serial, const std::optional<Graph::Props>& props, bool isStream, Moment at) {
  OwnNode& node = own_[serial];
  // Each new set of values is handled once, so a reset the server has not carried out yet is not
  // queued again with every snapshot.
  if (!props || props == node.last) return;
  node.last = props;
  // `all_of` holds for an empty list, so a node without channel volumes counts as unity if its
  // master volume and mute do.
  const bool unity = !props->mute && props->volume == 1 &&
                     std::all_of(props->channelVolumes.begin(), props->channelVolumes.end(), [](float v) { return v == 1; });
  if (unity) return;
  // Whose node: the sink is named after its application; an output stream belongs to its sink.
  const Application* owner = nullptr;
  for (const Graph::Device& d : graph_.sinks) {
    if (!d.own || (d.serial != serial && d.outputStream != serial)) continue;
    for (const Application& app : applications_) {
      if (processingSinkName(app.key) == d.name) owner = &app;
    }
  }
  // The session manager restores stored values onto a new node: those are no one's wish.
  if (owner && at.now - node.firstSeen >= graceTime) {
    AppSettings settings = config_.settings(owner->key);
    // Only a mute is carried over: an unmuted node does not unmute its application.
    if (props->mute) settings.muted = true;
    const float level = props->level();
    // While the sleep timer fades, the level is dropped and only a mute is adopted. The small
    // tolerance keeps rounding from counting as a change.
    if (fadeLevel(at) >= 1 && std::abs(level - 1) > 1e-4f) {
      // The node's level multiplies what the application already has: volume 80 and level 0.25
      // give 80 × √0.25 = 40, which sounds the same once the node is back at unity.
      const double percent = AppSettings::clampVolume(settings.volume) * std::sqrt(std::max(0.0f, level));
      settings.volume = AppSettings::clampVolume(std::llround(percent));
    }
    setSettings(settings, owner->key);
    notes_.push_back(std::string("a volume set on ") + (isStream ? "the output of " : "") + "Quorel: " + owner->name +
                     " by another tool is now the application's own (volume " +
                     std::to_string(AppSettings::clampVolume(settings.volume)) + "%" +
                     (settings.muted ? ", muted" : "") + "); the node plays at 100% again");
  }
  // The reset is queued even when nothing was adopted, in the grace time or without an owner.
  // Without known channels two are written.
  const std::vector<float> ones(props->channelVolumes.empty() ? 2 : props->channelVolumes.size(), 1.0f);
  if (isStream) {
    queued_.emplace_back(std::in_place_type<SetStreamProps>, serial, ones, false);
  } else {
    queued_.emplace_back(std::in_place_type<SetDeviceVolume>, serial, ones, false);
  }
}

void Mixer::listApplications() {
  std::map<std::string, Application, text::CanonicalLess> byKey;
  for (const Graph::Stream& stream : graph_.streams) {  // in serial order
    const std::optional<std::string> key = applicationKey(stream.properties);
    if (!key) continue;
    // Creates the entry on first sight; the empty stream list below tells that case. The map's
    // order joins keys that differ only in their canonical spelling.
    Application& app = byKey[*key];
    if (app.streams.empty()) {
      app.key = *key;
      app.name = applicationName(stream.properties, *key);
      app.oldest = stream.serial;
    }
    app.streams.push_back(stream.serial);
    app.playing = app.playing || stream.running;
    auto t = tracked_.find(stream.serial);
    // The tracked start is preferred, as it does not move when the mixer reroutes a stream;
    // `resolveApplication` picks the front application by it.
    app.startedPlaying = std::max(app.startedPlaying, t == tracked_.end() ? stream.startedPlaying : t->second.started);
  }
  applications_.clear();
  for (auto& [key, app] : byKey) applications_.push_back(std::move(app));
  // The map yields key order; this puts the application with the oldest stream first.
  std::sort(applications_.begin(), applications_.end(),
            [](const Application& a, const Application& b) { return a.oldest < b.oldest; });
}

// The pointer goes into `applications_` and is good only until the next `observe` rebuilds that
// list.
const Mixer::Application* Mixer::application(std::string_view key) const {
  auto it = std::find_if(applications_.begin(), applications_.end(),
                         [&](const Application& a) { return text::canonicallyEqual(a.key, key); });
  return it == applications_.end() ? nullptr : &*it;
}

std::string Mixer::displayName(std::string_view key) const {
  const Application* app = application(key);
  return app ? app->name : std::string(key);
}

// Where the application belongs without its node: the chosen output if present, else the first
// real device one of its streams had on its own account, else the default.
std::string Mixer::home(std::string_view key) const {
  const AppSettings settings = config_.settings(key);
  if (settings.outputUID) {
    if (const Graph::Device* sink = graph_.findSink(*settings.outputUID)) return sink->name;
  }
  if (const Application* app = application(key)) {
    for (std::uint64_t serial : app->streams) {
      auto t = tracked_.find(serial);
      // A stream that only followed the default has no say, so its application moves along when
      // the default changes.
      if (t == tracked_.end() || !t->second.home || t->second.homeIsDefault) continue;
      if (const Graph::Device* sink = graph_.findSink(*t->second.home)) return sink->name;
    }
  }
  return realDefault();
}

std::string Mixer::playsOn(std::string_view key) const {
  if (const Application* app = application(key)) {
    for (std::uint64_t serial : app->streams) {
      // The dereference rests on `applications_` having been listed from this very `graph_`, so
      // that each serial is found.
      if (auto sink = graph_.playsOn(*graph_.stream(serial))) return *sink;
    }
  }
  return home(key);
}

float Mixer::fadeLevel(Moment at) const {
  if (!sleepTimer_) return 1;
  // A timer past its end gives 0, which keeps the sound off until `tick` has muted and removed it.
  return sleepTimer_->level(at.now).value_or(0);
}

std::int64_t Mixer::cappedPercent(std::string_view key, Moment at) const { return cappedPercent(key, playsOn(key), at); }

std::int64_t Mixer::cappedPercent(std::string_view key, std::string_view sink, Moment at) const {
  std::int64_t percent = AppSettings::clampVolume(config_.settings(key).volume);
  // The cap only lowers: volume 120 with a cap of 70 gives 70, volume 40 stays 40. The stored
  // volume is not touched.
  if (auto cap = config_.volumeCap(sink, at.minute)) percent = std::min(percent, AppSettings::clampVolume(*cap));
  return percent;
}

double Mixer::effectivePercent(std::string_view key, Moment at) const {
  // On the percent scale the fade counts once and the output's gain by its root: 80 at fade 0.5
  // with a software gain of 0.25 is 80 × 0.5 × 0.5 = 20.
  return static_cast<double>(cappedPercent(key, at)) * fadeLevel(at) *
         std::sqrt(static_cast<double>(config_.softwareGain(playsOn(key))));
}

float Mixer::gain(std::string_view key, Moment at) const { return gain(key, playsOn(key), at); }

float Mixer::gain(std::string_view key, std::string_view sink, Moment at) const {
  return gainBeforeOutput(key, sink, at) * config_.softwareGain(sink);
}

float Mixer::gainBeforeOutput(std::string_view key, std::string_view sink, Moment at) const {
  const float level = fadeLevel(at);
  // The fade is squared because this is a linear gain: half the level is a quarter of the gain, in
  // step with the halved percentage in `effectivePercent`.
  return AppSettings::gain(cappedPercent(key, sink, at)) * level * level *
         Ducking::factor(key, callers(), config_.ducking, config_.duckLevel);
}

// A processed stream keeps its part of the gain before the output's software level: the node
// applies that level after its processor (`ProcessingNode::outputGain`), so it counts once and the
// stream alone never plays louder than asked.
float Mixer::streamGain(std::string_view key, std::string_view sink, Moment at) const {
  return nodeReady(key) ? GainSplit::of(gainBeforeOutput(key, sink, at)).stream : gain(key, sink, at);
}

std::vector<std::string> Mixer::alsoOutputs(std::string_view key) const {
  std::vector<std::string> out;
  const std::string main = playsOn(key);
  for (const std::string& uid : config_.settings(key).alsoOutputUIDs) {
    const Graph::Device* sink = graph_.findSink(uid);
    // Left out are outputs that are absent, the mixer's own, the main one, and two identifiers
    // leading to the same sink; otherwise a device would get the sound twice.
    if (!sink || sink->own || sink->name == main || std::find(out.begin(), out.end(), sink->name) != out.end()) continue;
    // Checked after the filter, so skipped outputs do not use up the limit.
    if (out.size() == ProcessingNode::maxAlsoOutputs) break;
    out.push_back(sink->name);
  }
  return out;
}

Ducking::Set Mixer::callers() const {
  std::vector<std::string> keys;
  for (const Graph::Recording& r : graph_.recordings) {
    // A recording that takes its sound from a sink, or is not running, makes no application a
    // caller.
    if (!r.running || r.fromSink) continue;
    if (auto key = applicationKey(r.properties)) keys.push_back(std::move(*key));
  }
  return Ducking::callers(keys);
}

// ---- Processing ----

std::optional<OutputCorrection> Mixer::correction(std::string_view sink) const {
  const Graph::Device* device = graph_.sinkNamed(sink);
  return device ? OutputCorrection::of(*device, config_, imported_) : std::nullopt;
}

// Says whether a node is wanted, not whether it exists; `nodeReady` adds that. Volumes above unity
// are included since a stream's own volume stops at unity.
bool Mixer::needsProcessing(std::string_view key) const {
  const AppSettings s = config_.settings(key);
  const bool switches = s.balance != 0 || s.mono || s.autoLevel || s.spikeGuard ||
                        std::any_of(s.eq.begin(), s.eq.end(), [](float g) { return g != 0; });
  if (switches || AppSettings::clampVolume(s.volume) > AppSettings::unityVolume) return true;
  if (config_.hasSystemEQ() || config_.hearing) return true;
  if (!alsoOutputs(key).empty()) return true;
  const auto c = correction(playsOn(key));
  return c && c->applies();
}

std::vector<PeakWatch> Mixer::peakWatches() const {
  std::vector<PeakWatch> out;
  for (const Application& app : applications_) {
    if (nodeReady(app.key)) continue;
    for (std::uint64_t serial : app.streams) out.push_back({app.key, serial});
  }
  return out;
}

// Until its node is in the graph and without a reported problem, an application stays on its
// ordinary output and its streams carry the whole gain, so a slow or failed node does not silence
// it.
bool Mixer::nodeReady(std::string_view key) const {
  if (!needsProcessing(key)) return false;
  const std::string sink = processingSinkName(key);
  return graph_.sinkNamed(sink) && !graph_.nodeProblems.contains(sink);
}

std::vector<ProcessingNode> Mixer::processing(Moment at) const {
  std::vector<ProcessingNode> nodes;
  for (const Application& app : applications_) {
    // Does not ask `nodeReady`, which waits for the node's sink to exist: a node has to be listed
    // here before it can become ready.
    if (!needsProcessing(app.key)) continue;
    const AppSettings settings = config_.settings(app.key);
    const std::string output = playsOn(app.key);
    const auto headphone = correction(output);
    ProcessingNode node;
    node.app = app.key;
    node.description = "Quorel: " + app.name;
    // The node plays where the application would: its choice or its streams' own, else it follows
    // the default (named only while the default is one of the mixer's own sinks).
    const std::string where = home(app.key);
    const Graph::Device* defaultDevice = graph_.defaultSink ? graph_.sinkNamed(*graph_.defaultSink) : nullptr;
    // An empty `output` lets the node follow the default. The name is given when the place differs
    // from the default, or when following it would lead into one of the mixer's own sinks.
    if (where != graph_.defaultSink.value_or("") || (defaultDevice && defaultDevice->own)) node.output = where;
    // The gain goes in without the output's software level, which is passed on separately below;
    // putting it in both would apply it twice.
    node.chain = ProcessingChain::forNode(settings, gainBeforeOutput(app.key, output, at), config_.systemEQ,
                                          headphone ? headphone->correction : std::nullopt);
    node.outputGain = config_.softwareGain(output);
    for (std::string& sink : alsoOutputs(app.key)) {
      // Read before the name is moved away on the next line. Each further output has a level of
      // its own.
      const float level = config_.softwareGain(sink);
      node.alsoOutputs.push_back({std::move(sink), level});
    }
    nodes.push_back(std::move(node));
  }
  return nodes;
}

// Tries the most exact reading first: the front application, a key, the key derived from a group
// name, a displayed name, then keys that exist only in the configuration. Several applications
// sharing a name are an error listing their keys, never a silent pick.
std::expected<std::string, std::string> Mixer::resolveApplication(std::string_view name) const {
  auto fail = [](std::string reason) { return std::unexpected(std::move(reason)); };
  if (name == LinkCommand::frontApp) {
    const Application* front = nullptr;
    for (const Application& app : applications_) {
      // A start of 0 means it has not played. On a tie the strict comparison keeps the application
      // listed first, the one with the older stream.
      if (app.startedPlaying > 0 && (!front || app.startedPlaying > front->startedPlaying)) front = &app;
    }
    if (!front) return fail("no application has played yet, so there is no front application");
    return front->key;
  }
  if (const Application* app = application(name)) return app->key;
  if (const Application* app = application(AppGroup::key(name))) return app->key;
  const std::string lower = text::lowercased(name);
  std::vector<const Application*> named;
  for (const Application& app : applications_) {
    if (text::lowercased(app.name) == lower) named.push_back(&app);
  }
  if (named.size() == 1) return named.front()->key;
  if (named.size() > 1) {
    std::string which;
    for (const Application* app : named) which += (which.empty() ? "" : ", ") + app->key + " (" + app->name + ")";
    return fail(std::string(name) + " matches " + std::to_string(named.size()) + " applications: " + which +
                "; use the key");
  }
  if (auto it = config_.apps.find(name); it != config_.apps.end()) return it->first;
  std::vector<std::string_view> keys;
  for (const auto& [key, settings] : config_.apps) keys.push_back(key);
  // Accepted only if a single stored key matches; otherwise the error offers the applications that
  // play now.
  if (const auto found = text::matchingNames(name, keys); found.size() == 1) return std::string(keys[found.front()]);
  std::vector<text::Named> playing;
  for (const Application& app : applications_) playing.push_back({app.name, app.key});
  return fail(text::unknownName(
      {"application", "applications are", "no application plays through the mixer now ('quorel mixer status' lists them)"},
      name, playing));
}

bool Mixer::tick(Moment at) {
  if (!sleepTimer_ || sleepTimer_->level(at.now)) return false;
  // The mute takes over from the fade: once the timer is gone `fadeLevel` is 1 again, and without
  // it the next `reconcile` would bring the sound back.
  muteAll(true);
  sleepTimer_.reset();
  ++sleepRevision_;
  return true;
}

std::vector<std::string> Mixer::forgetGone(Moment at) {
  std::vector<std::string> forgotten;
  if (config_.remember) {
    // While settings are remembered no absence is kept, so turning that off later does not forget
    // applications that left before.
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
    // Dropped whether or not there were settings, since an entry left past its delay would make
    // `nextWake` return a time in the past.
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
  // The earlier of a time and the next forgetting, if one is due at all.
  auto sooner = [&](TimePoint t) { return forget && *forget < t ? *forget : t; };
  if (!sleepTimer_) return forget;
  const TimePoint end = sleepTimer_->end();
  const TimePoint fadeStart = addingSeconds(end, -sleepTimer_->fade());
  // With the end at 100 s and a fade of 30 s, a call at 50 s waits until 70 s; from then on it
  // wakes every `fadeStep`, never later than 100 s.
  if (at.now < fadeStart) return sooner(fadeStart);
  if (at.now < end) return sooner(std::min<TimePoint>(at.now + fadeStep, end));
  // The end has passed but `tick` has not removed the timer yet, so it is due at once.
  return at.now;
}

// ---- Writing ----

std::optional<std::string> Mixer::strayTarget(const Graph::Stream& stream, std::string_view key, Moment at) const {
  const std::string mine = processingSinkName(key);
  for (const std::optional<std::string>& where : {stream.sink, stream.target}) {
    const Graph::Device* d = where ? graph_.sinkNamed(*where) : nullptr;
    // Another application's node would apply that application's volume and filters to this stream.
    if (d && d->own && d->name != mine) return d->name;
  }
  // WirePlumber stores the target the mixer gave one application under a key that others may
  // share (media.role) and restores it onto their new streams. A later move is someone's choice.
  const auto t = tracked_.find(stream.serial);
  // The target counts as stray only on a new stream, for an application with no chosen output, and
  // if the mixer did not set it itself.
  if (!stream.target || config_.settings(key).outputUID || t == tracked_.end() ||
      t->second.managedTarget == stream.target || at.now - t->second.firstSeen >= graceTime) {
    return std::nullopt;
  }
  for (const auto& [other, settings] : config_.apps) {
    if (!settings.outputUID || text::canonicallyEqual(other, key)) continue;
    const Graph::Device* chosen = graph_.findSink(*settings.outputUID);
    // Only a device chosen for some other application marks the target as restored by mistake; any
    // other target is left alone.
    if (chosen && chosen->name == *stream.target) return stream.target;
  }
  return std::nullopt;
}

std::vector<Action> Mixer::reconcile(Moment at) {
  // Empties the queue, so each queued action is handed out once.
  std::vector<Action> out = std::exchange(queued_, {});
  for (const Application& app : applications_) {
    const AppSettings settings = config_.settings(app.key);
    const std::string appSink = playsOn(app.key);
    // A processed application plays into its node; the others on their chosen output, if any.
    const bool processed = nodeReady(app.key);
    const std::string nodeSink = processingSinkName(app.key);
    std::optional<std::string> target;
    if (processed) {
      target = nodeSink;
    } else if (settings.outputUID) {
      // A chosen device that is absent leaves `target` empty, and the stream is then released
      // below like one without a choice.
      if (const Graph::Device* sink = graph_.findSink(*settings.outputUID)) target = sink->name;
    }
    for (std::uint64_t serial : app.streams) {
      const Graph::Stream& stream = *graph_.stream(serial);
      Tracked& t = tracked_[serial];
      // The channel count comes from the stream itself, so nothing is written until its values are
      // known.
      if (stream.props && !stream.props->channelVolumes.empty()) {
        // A processed stream keeps its gain up to unity and its mute on its own volume, on the way
        // into its node too; the node adds only the boost above unity. Held under the rule of the
        // device it really plays on.
        const float sg = streamGain(app.key, graph_.playsOn(stream).value_or(appSink), at);
        const Graph::Props want{std::vector<float>(stream.props->channelVolumes.size(), sg), 1, settings.muted};
        // Compares only the newest unanswered write, the one that will hold in the end. `observe`
        // drops it after `echoTime`, and the write is then tried again.
        const bool inFlight = !t.pending.empty() && sameWrite(t.pending.back().props, want);
        if (!matches(*stream.props, want) && !inFlight) {
          out.emplace_back(std::in_place_type<SetStreamProps>, serial, want.channelVolumes, want.mute);
          t.pending.push_back({want, at.now});
        }
      }
      // Landed where another application's choice put it: sent where it belongs, once per landing.
      if (auto stray = strayTarget(stream, app.key, at)) {
        if (t.strayFrom != stray) {
          // `target` may be empty here, which clears the stream's target instead of naming a new
          // one.
          out.emplace_back(std::in_place_type<SetStreamTarget>, serial, target);
          t.movedAt = at.now;
          t.strayFrom = stray;
          t.managedTarget = target;
        }
        continue;
      }
      // Away from the stray place, so another landing there is answered again.
      t.strayFrom.reset();
      if (target) {
        // Asked once per target: if `managedTarget` already names it, a stream that sits elsewhere
        // was moved by someone else and is not fetched back.
        if (stream.target != target && t.managedTarget != target) {
          out.emplace_back(std::in_place_type<SetStreamTarget>, serial, target);
          t.movedAt = at.now;
        }
        t.managedTarget = target;
      } else if (t.managedTarget) {
        // Taken back only where the mixer put it: a stream another tool moved since stays there.
        if (stream.target && stream.target == t.managedTarget) {
          out.emplace_back(std::in_place_type<SetStreamTarget>, serial, std::nullopt);
          t.movedAt = at.now;
        }
        // Forgotten in both cases, so a target wanted later is asked for anew.
        t.managedTarget.reset();
      }
    }
  }
  return out;
}

}  // namespace quorel
