// The mixer's logic, pure: from the graph the sound server shows (`Graph`), the configuration
// (`Config`), the sleep timer and the time, it yields the public state, the volume and mute every
// stream should have, and what a link command changes. It performs no input or output: the
// service hands it snapshots and the clock, and carries out the `Action`s it returns.
//
//   Mixer mixer(config);
//   mixer.observe(graph, at);                    // streams of org.example.Player appear
//   mixer.execute(*LinkCommand::parse("quorel://volume?app=org.example.Player&value=50"), at)
//       // -> {.done = true, .message = "Player: volume 50%"}
//   mixer.reconcile(at)
//       // -> {SetStreamProps{serial, {0.25f, 0.25f}, false}}: 50 % is a gain of 0.25
//   mixer.state(at).apps[0].volume               // -> 50
//
// Volumes. An application's effective percent is its volume (0 … 200) held under
// `Config::volumeCap` of the output it plays on at this minute, times the sleep timer's fade
// level; its gain is `AppSettings::gain` of that, times the ducking factor while another
// application is in a call, times the software level of the output it plays on
// (`Config::softwareGain` of the sink's node.name: 0 … 1, so never louder).
//
// Processing. An application is processed (`processing`) when its settings need the stream
// processor (an equaliser gain, balance, mono, automatic level, spike guard or a volume above
// 100), or for every application while the system equaliser is on, the output it plays on has a
// headphone correction, or the hearing log is on (its meters live in the processor). A processed
// application's streams are moved into its processing sink (`processingSinkName`); they keep
// their gain up to unity and their mute as their own channel volumes and mute, and the node adds
// only the boost above unity (`GainSplit`), so that nothing plays louder when the node goes away
// (the mixer stops or is killed). Every other application gets its gain as the streams' linear
// channel volumes and its mute as their mute. A processing node that could not be made
// (`Graph::nodeProblems`) leaves its application unprocessed. Changes that other
// tools make to a stream's volume or mute are adopted into the configuration, except the echoes
// of the mixer's own writes, a stream's first values and any change within `graceTime` of a
// stream appearing (the session manager restores stored volumes then; the mixer's settings win).
//
// Applications are listed in the order their oldest current stream appeared.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/commands/link_command.h"
#include "core/config/config.h"
#include "core/config/identity.h"
#include "core/safety/sleep_timer.h"
#include "core/state/state.h"
#include "core/time/time_point.h"
#include "mixer/actions.h"
#include "mixer/control/configure.h"
#include "mixer/control/protocol.h"
#include "mixer/graph.h"
#include "mixer/outcome.h"
#include "mixer/output_correction.h"
#include "mixer/processing.h"
#include "mixer/status.h"

namespace quorel {

class Mixer {
 public:
  // The moment the model works at: the time, and its minute of the day in the user's calendar.
  struct Moment {
    TimePoint now;
    std::int64_t minute = 0;
  };

  // One application as listed: its streams grouped under one key.
  struct Application {
    std::string key;
    std::string name;
    bool playing = false;                // one of its streams runs
    std::uint64_t oldest = 0;            // the lowest serial of its streams (the listing order)
    std::uint64_t startedPlaying = 0;    // the latest start of one of its streams (0: none ran)
    std::vector<std::uint64_t> streams;  // serials, ascending
  };

  // Changes to a stream within this time of its appearing are not adopted.
  static constexpr std::chrono::milliseconds graceTime{1500};
  // A write whose echo has not come back by then is forgotten.
  static constexpr std::chrono::milliseconds echoTime{2000};
  // A stream whose channels are this close to the wanted gain (on the square-law scale, where
  // 0.01 is one percent) already plays as wanted.
  static constexpr double sameLevel = 0.005;
  // A stream that starts running again within this time of the mixer moving it (into or out of a
  // processing node) was re-routed, not started: it does not become the front application.
  static constexpr std::chrono::milliseconds rerouteTime{2000};
  // How often the volumes follow the sleep timer's fade while it runs.
  static constexpr std::chrono::milliseconds fadeStep{500};
  // With `Config::remember` off, an application's settings are forgotten once it has had no
  // stream for this long (a player's next track finds them still there).
  static constexpr std::chrono::seconds forgetDelay{3};

  explicit Mixer(Config config = Config());

  const Config& config() const { return config_; }
  // Counts every change of the configuration, so that callers know when to save it.
  std::uint64_t configRevision() const { return configRevision_; }
  // Takes a configuration edited elsewhere (the file changed by hand). The streams follow it at
  // the next `reconcile`. Does not count as a change to save.
  void replaceConfig(Config config);
  // Sets the remote interface's access token: a change of the configuration like the others.
  void setRemoteToken(std::string token);

  const std::optional<SleepTimer>& sleepTimer() const { return sleepTimer_; }
  // Counts every start, cancel and end of the sleep timer.
  std::uint64_t sleepRevision() const { return sleepRevision_; }
  // Takes a stored timer back (after a restart); one that has run out at `at` is dropped.
  void restoreSleepTimer(std::optional<SleepTimer> timer, Moment at);

  // Takes a new snapshot of the graph: adopts what other tools changed, applies the profile of a
  // device rule when the default output changes to that device, and lists the applications.
  void observe(Graph graph, Moment at);
  const Graph& graph() const { return graph_; }
  const std::vector<Application>& applications() const { return applications_; }

  // Carries out a link command: changes the configuration or the timer, or queues an action for
  // the next `reconcile`. Unknown applications, devices and profiles change nothing and say so.
  [[nodiscard]] CommandOutcome execute(const LinkCommand& command, Moment at);

  // The corrections the user imported (the service keeps them in files), in the order listed:
  // rules may name them, and every output's correction is looked up among them first.
  const std::vector<HeadphoneCorrection>& imported() const { return imported_; }
  void setImported(std::vector<HeadphoneCorrection> corrections) { imported_ = std::move(corrections); }

  // Where imported corrections are kept: `store` keeps one (in place of the one of the same name
  // in any case, Configure::findImported), `remove` deletes the one of exactly that name; each
  // gives every correction kept afterwards, or why it could not.
  struct CorrectionStorage {
    using Result = std::expected<std::vector<HeadphoneCorrection>, std::string>;
    std::function<Result(const HeadphoneCorrection&)> store;
    std::function<Result(const std::string& name)> remove;
  };

  // Carries out a change of the configuration (configure.h) after resolving its names: an
  // application as links name it, a device by node.name or description (or a device that has a
  // rule already), an imported correction exactly or in any case. An import is checked
  // (Configure::importedCorrection) and its device resolved before `storage` keeps it; then the
  // device's rule names it (its other fields kept). The message says what the correction is and
  // which outputs use it ("imported \"My HD 600\" (preamp -6.1 dB, 10 filters); Test sink uses
  // it"); a removal names the rules left naming it. Without `storage` a correction change is
  // refused. Refusals change nothing and say why.
  [[nodiscard]] CommandOutcome configure(Configure::Change change, const CorrectionStorage* storage = nullptr);
  // Sets an output's own volume (0 … 100 on the cubic scale desktop sliders show) and/or mute;
  // queued for the next `reconcile`.
  [[nodiscard]] CommandOutcome setOutput(std::string_view device, std::optional<std::int64_t> volume,
                                         std::optional<bool> muted);

  // What a volume key press does (`quorel key`). When `Config::keyMode` gives this press to the
  // application (KeyMode::controlsApp(alt)): a link command for the application in front (up and
  // down change its volume by `keyStep`, mute toggles it). Otherwise an output request for the
  // default output: its volume on the cubic scale plus or minus `keyStep`, held to 0 … 100, or
  // its mute toggled. `keyStep` is held to 1 … 200. An error when there is no default output.
  using KeyTarget = std::variant<LinkCommand, ControlProtocol::OutputRequest>;
  [[nodiscard]] std::expected<KeyTarget, std::string> keyPress(const ControlProtocol::KeyRequest& key) const;

  // Ends a sleep timer that has run out: every listed application is muted (so that it stays
  // silent after the fade) and the timer is cleared. True when it did.
  [[nodiscard]] bool tick(Moment at);

  // With `Config::remember` off: forgets the settings of every application whose last stream
  // ended at least `forgetDelay` ago (while the sound server stayed connected), and gives their
  // names. Profiles keep theirs. Nothing while `remember` is on.
  std::vector<std::string> forgetGone(Moment at);

  // The writes that bring every stream to its settings, and the queued device actions. Writes
  // already on their way are not repeated. Remembers what it wrote, to recognise the echoes.
  std::vector<Action> reconcile(Moment at);

  // What the model did by itself that people should hear of (the default output moved off one of
  // the mixer's own sinks, a volume another tool set on a processing node adopted), once each,
  // oldest first; taking them empties the list.
  [[nodiscard]] std::vector<std::string> takeNotes() { return std::exchange(notes_, {}); }

  // The public state document.
  PublicState state(Moment at) const;

  // Everything the model sees (the service adds its own part), for `quorel mixer status`.
  MixerStatus status(Moment at) const;

  // The next moment before the next minute at which the volumes must change (the sleep timer's
  // fade, its end), or nothing when the minute tick suffices.
  [[nodiscard]] std::optional<TimePoint> nextWake(Moment at) const;

  // The processing node every processed application should have, in the listing order. Each
  // chain carries the application's switches and equaliser, `gain` without the output's software
  // level as its linear gain, the system equaliser and the correction of the output it plays on;
  // the node carries the software levels of its output and of its further outputs
  // (`alsoOutputs`).
  std::vector<ProcessingNode> processing(Moment at) const;
  // The streams a level meter watches: each stream of a listed application that no working
  // processing node meters, in the listing order.
  std::vector<PeakWatch> peakWatches() const;
  // The devices (node.name) of the application's `alsoOutputUIDs` that are present, other than
  // the one it plays on, each once, at most ProcessingNode::maxAlsoOutputs.
  std::vector<std::string> alsoOutputs(std::string_view key) const;
  // Whether the application's settings or the system-wide switches call for a processing node
  // (further outputs too: they are fed from the node).
  bool needsProcessing(std::string_view key) const;
  // The real device an application plays on: the one its streams are linked into (through its
  // processing node), else where it would play (`home`).
  std::string playsOn(std::string_view key) const;
  // The headphone correction of the sink named `sink` (node.name), or nothing.
  [[nodiscard]] std::optional<OutputCorrection> correction(std::string_view sink) const;
  // The applications in a call: those recording from an input (not from a sink), without the
  // system's speech services.
  Ducking::Set callers() const;

  // An application's volume held under its cap, the effective percent (the cap and the sleep
  // timer's fade applied) and its linear gain: AppSettings::gain of the capped percent times the
  // fade level squared (the fade scales the percent) times the ducking factor times the software
  // gain of the output (the effective percent takes its square root). The cap and the software
  // gain are those of the device it plays on (`playsOn`), or of `sink` for one stream.
  std::int64_t cappedPercent(std::string_view key, Moment at) const;
  double effectivePercent(std::string_view key, Moment at) const;
  float gain(std::string_view key, Moment at) const;
  float gain(std::string_view key, std::string_view sink, Moment at) const;
  // The gain its streams on `sink`' own channel volumes carry: `gain`, or while its processing
  // node works the stream part (`GainSplit::stream`) of the gain before the software level, which
  // the node applies after its processor.
  float streamGain(std::string_view key, std::string_view sink, Moment at) const;

  // The application a link names: "front" (the one whose stream most recently started
  // playing; the mixer's own moves do not count), a listed application's key (canonically
  // equal, or equal after AppGroup::key), a listed application's display name (in any case;
  // a name two applications share is refused, naming both keys), or a key the configuration
  // holds. The error says why none is found.
  [[nodiscard]] std::expected<std::string, std::string> resolveApplication(std::string_view name) const;

 private:
  struct Written {
    Graph::Props props;
    TimePoint at;
  };
  struct Tracked {
    TimePoint firstSeen;
    std::optional<Graph::Props> last;           // the last values seen
    std::deque<Written> pending;                // own writes whose echo has not come back
    std::optional<std::string> managedTarget;   // the output this mixer moved the stream to
    std::optional<TimePoint> movedAt;           // when this mixer last moved it
    std::uint64_t seenStart = 0;                // Graph::Stream::startedPlaying as last seen
    std::uint64_t started = 0;                  // the same, without the restarts the mixer's moves caused
    // The real sink it was last linked into outside a processing node, and whether that was the
    // default output then (it follows the default) or a device of its own choosing.
    std::optional<std::string> home;
    bool homeIsDefault = true;
    std::optional<std::string> strayFrom;  // the foreign target it was last sent away from
  };
  // One of the mixer's own nodes (a processing sink or its output stream), by serial.
  struct OwnNode {
    TimePoint firstSeen;
    std::optional<Graph::Props> last;
  };

  const Application* application(std::string_view key) const;
  std::string displayName(std::string_view key) const;
  // Where an application plays outside a processing node: its chosen output when present, else
  // the device one of its streams chose itself (pw-play --target, PULSE_SINK, a move by another
  // tool), else the default output.
  std::string home(std::string_view key) const;
  // The default output, never one of the mixer's own sinks: the last real default, else the
  // first real sink.
  std::string realDefault() const;
  std::int64_t cappedPercent(std::string_view key, std::string_view sink, Moment at) const;
  // Keeps the default output off the mixer's own sinks (one action per change).
  void keepDefaultReal();
  // Adopts a volume or mute another tool set on one of the mixer's own nodes into its
  // application, and queues the node's reset to unity.
  void adoptOwn(std::uint64_t serial, const std::optional<Graph::Props>& props, bool isStream, Moment at);
  // The foreign target a stream landed on: another application's processing sink, or (just after
  // it appeared) a device that only another application chose, restored by the session manager.
  std::optional<std::string> strayTarget(const Graph::Stream& stream, std::string_view key, Moment at) const;
  float fadeLevel(Moment at) const;
  // `gain` before the output's software level.
  float gainBeforeOutput(std::string_view key, std::string_view sink, Moment at) const;
  void setSettings(const AppSettings& settings, std::string_view key);
  void muteAll(bool mute);
  void adopt(const Graph::Stream& stream, const Graph::Props& before, const Graph::Props& now, Moment at);
  void listApplications();
  std::string capNote(std::string_view key, Moment at) const;
  // Whether the application's processing node exists and works, so that its streams go there.
  bool nodeReady(std::string_view key) const;
  CommandOutcome configureCorrection(const Configure::CorrectionChange& change, const CorrectionStorage& storage);
  // The shown names of the outputs whose rule names the imported correction `name`.
  std::vector<std::string> outputsNaming(std::string_view name) const;

  Config config_;
  std::uint64_t configRevision_ = 0;
  std::vector<HeadphoneCorrection> imported_;
  std::optional<SleepTimer> sleepTimer_;
  std::uint64_t sleepRevision_ = 0;
  Graph graph_;
  std::vector<Application> applications_;
  std::map<std::uint64_t, Tracked> tracked_;  // by stream serial
  std::vector<Action> queued_;
  std::map<std::uint64_t, OwnNode> own_;           // by serial
  std::optional<std::string> lastRealDefault_;     // the last default output that was a real device
  std::optional<std::string> defaultCorrected_;    // the own sink the default was last moved off
  std::vector<std::string> notes_;
  struct Gone {
    std::string name;
    TimePoint since;
  };
  std::map<std::string, Gone, text::CanonicalLess> gone_;  // applications whose last stream ended
};

}  // namespace quorel
