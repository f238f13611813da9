// The model's link commands: Mixer::execute and what it changes.
#include <algorithm>
#include <limits>
#include <variant>

#include "core/safety/quiet_hours.h"
#include "mixer/mixer.h"

namespace quorel {

namespace {

// Turns one link command into a change of the model and a sentence for the user. `Overloaded`
// merges one lambda per command kind into a single overload set, and std::visit picks the lambda
// by type. Names are resolved first, so a refusal leaves everything as it was. Changes of settings
// go into `config_` and raise `configRevision_` only when something differs, the timer has its own
// `sleepRevision_`, and device or stream moves wait in `queued_` for the next `reconcile`.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

std::int64_t saturatingAdd(std::int64_t base, std::int64_t step) {
  // `base` is a clamped volume (0 … 200), so only a large positive step can overflow.
  if (step > 0 && step > std::numeric_limits<std::int64_t>::max() - base) return std::numeric_limits<std::int64_t>::max();
  // A negative step cannot overflow, because `base` is at least 0. The result may lie outside 0 …
  // 200, so the caller clamps it again.
  return base + step;
}

std::string percentText(std::int64_t percent) { return std::to_string(percent) + "%"; }

}  // namespace

// ---- Commands ----

void Mixer::setSettings(const AppSettings& settings, std::string_view key) {
  // The whole map is compared before and after, so storing settings that are already there does
  // not raise the revision and causes no needless save.
  const AppSettingsMap before = config_.apps;
  config_.set(settings, key);
  if (config_.apps != before) ++configRevision_;
}

void Mixer::muteAll(bool mute) {
  // Each application goes through `setSettings` by itself, so one call can raise `configRevision_`
  // several times, once for each application whose mute really changed.
  for (const Application& app : applications_) {
    AppSettings settings = config_.settings(app.key);
    settings.muted = mute;
    setSettings(settings, app.key);
  }
}

std::string Mixer::capNote(std::string_view key, Moment at) const {
  // Reads the stored volume, so callers must store a new one before they ask for the note.
  const std::int64_t volume = AppSettings::clampVolume(config_.settings(key).volume);
  const std::string output = playsOn(key);
  const auto cap = config_.volumeCap(output, at.minute);
  // A cap at or above the volume holds nothing back, so volume 40 under a cap of 40 gets no note,
  // while volume 80 under it gives "held at 40%".
  if (!cap || *cap >= volume) return "";
  // When quiet hours and the output's rule arrive at the same cap, the note names quiet hours.
  const bool byQuiet = config_.isQuiet(at.minute) && config_.quiet.cap == *cap;
  return " (held at " + percentText(AppSettings::clampVolume(*cap)) + " by " +
         (byQuiet ? std::string("quiet hours") : "the rule for " + output) + ")";
}

CommandOutcome Mixer::execute(const LinkCommand& command, Moment at) {
  // `change` edits a copy of the settings and returns the message's tail. The copy is stored only
  // after the name has resolved, so an unknown application changes nothing.
  auto settingsCommand = [&](std::string_view app, auto&& change) -> CommandOutcome {
    auto key = resolveApplication(app);
    if (!key) return {false, key.error()};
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
            // The stored volume stays as asked and the cap only adds to the message: "volume 80%
            // (held at 40% by quiet hours)". The second lookup is dereferenced only when `done`
            // shows that the first one succeeded.
            if (outcome.done) outcome.message += capNote(*resolveApplication(c.app), at);
            return outcome;
          },
          [&](const LinkCommand::ChangeVolume& c) {
            auto outcome = settingsCommand(c.app, [&](AppSettings& s) {
              // The inner clamp gives `saturatingAdd` the range it relies on, the outer one brings
              // the sum back: 190 + 20 is stored as 200, and 5 - 10 as 0.
              s.volume = AppSettings::clampVolume(saturatingAdd(AppSettings::clampVolume(s.volume), c.step));
              return "volume " + percentText(s.volume);
            });
            if (outcome.done) outcome.message += capNote(*resolveApplication(c.app), at);
            return outcome;
          },
          [&](const LinkCommand::Mute& c) {
            return settingsCommand(c.app, [&](AppSettings& s) {
              // A command without a state toggles the application's own mute.
              s.muted = c.state.value_or(!s.muted);
              return std::string(s.muted ? "muted" : "unmuted");
            });
          },
          [&](const LinkCommand::Output& c) {
            // A null `sink` has two causes: no device in the command, which means the default
            // output, or a device that is not present. The next line refuses the second, so from
            // there on null means the default.
            const Graph::Device* sink = c.device ? graph_.findSink(*c.device) : nullptr;
            if (c.device && !sink) return CommandOutcome{false, graph_.unknownSink(*c.device)};
            auto key = resolveApplication(c.app);
            if (!key) return CommandOutcome{false, key.error()};
            auto outcome = settingsCommand(*key, [&](AppSettings& s) {
              // Stores the sink's node.name rather than the text of the link, which may have
              // matched in another way. No value means the application follows the default output.
              s.outputUID = sink ? std::optional<std::string>(sink->name) : std::nullopt;
              return sink ? "output " + std::string(sink->shownName()) : std::string("default output");
            });
            // An explicit choice takes charge of where the streams play now. The default output
            // is the default even for a stream that named a device itself, and whatever target the
            // session manager stored for it is forgotten.
            if (const Application* app = application(*key)) {
              const bool processed = nodeReady(*key);
              for (std::uint64_t serial : app->streams) {
                const Graph::Stream* stream = graph_.stream(serial);
                Tracked& t = tracked_[serial];
                // Back to the default with a working processing node, the stream's present target
                // is recorded as the mixer's own move. In the other cases the old record is
                // dropped.
                t.managedTarget = sink || !processed ? std::nullopt : stream->target;
                if (sink) continue;
                t.homeIsDefault = true;
                // Streams of a processed application must stay in their processing sink, so only
                // unprocessed ones are sent to the default here.
                if (!processed) {
                  queued_.emplace_back(std::in_place_type<SetStreamDefault>, serial);
                  // Marks the move as the mixer's own, so that a restart within `rerouteTime` does
                  // not make this the front application.
                  t.movedAt = at.now;
                }
              }
            }
            return outcome;
          },
          [&](const LinkCommand::Profile& c) {
            auto name = Configure::profileNamed(config_, c.name);
            if (!name) return CommandOutcome{false, name.error()};
            const Config before = config_;
            [[maybe_unused]] const bool applied = config_.applyProfile(*name);
            // Comparing whole configurations means that applying a profile whose values are
            // already in force does not count as a change.
            if (config_ != before) ++configRevision_;
            return CommandOutcome{true, "profile " + *name};
          },
          [&](const LinkCommand::MacOutput& c) {
            const Graph::Device* sink = graph_.findSink(c.device);
            if (!sink) return CommandOutcome{false, graph_.unknownSink(c.device)};
            queued_.emplace_back(std::in_place_type<SetDefaultSink>, sink->name);
            return CommandOutcome{true, "default output: " + std::string(sink->shownName())};
          },
          [&](const LinkCommand::MuteAll& c) {
            if (applications_.empty()) return CommandOutcome{false, "no applications are playing through the mixer"};
            // A toggle mutes everything while at least one application is audible: with one of
            // three muted, the first press mutes all three and the second unmutes all three.
            const bool anyUnmuted = std::any_of(applications_.begin(), applications_.end(),
                                                [&](const Application& a) { return !config_.settings(a.key).muted; });
            const bool mute = c.state.value_or(anyUnmuted);
            muteAll(mute);
            return CommandOutcome{true, std::string(mute ? "muted" : "unmuted") + " all applications (" +
                                     std::to_string(applications_.size()) + ")"};
          },
          [&](const LinkCommand::Mic& c) {
            const Graph::Device* source = graph_.defaultSource ? graph_.sourceNamed(*graph_.defaultSource) : nullptr;
            if (!source) return CommandOutcome{false, "there is no default input (microphone)"};
            // A source whose properties are not known counts as unmuted, so a toggle mutes it.
            const bool mute = c.state.value_or(!(source->props && source->props->mute));
            queued_.emplace_back(std::in_place_type<SetDeviceMute>, source->serial, mute);
            return CommandOutcome{true, std::string("microphone ") + (mute ? "muted" : "unmuted") + " (" +
                                     std::string(source->shownName()) + ")"};
          },
          [&](const LinkCommand::Sleep& c) {
            // Zero or negative minutes cancel. The revision moves only if a timer was there, but
            // the command succeeds either way.
            if (c.minutes <= 0) {
              const bool ran = sleepTimer_.has_value();
              if (ran) ++sleepRevision_;
              sleepTimer_.reset();
              return CommandOutcome{true, ran ? "sleep timer cancelled" : "no sleep timer was running"};
            }
            // Replaces a running timer rather than extending it, and the replacement counts as one
            // change.
            sleepTimer_ = SleepTimer(at.now, c.minutes);
            ++sleepRevision_;
            return CommandOutcome{true, "sleep timer: " + std::to_string(sleepTimer_->minutesLeft(at.now)) +
                                     " min, then every application fades out and is muted"};
          },
          [&](const LinkCommand::Quiet& c) {
            const Config before = config_;
            // The override is already in place here, so `isQuiet` below answers for the new state:
            // without a forced value, the schedule decides.
            config_.quietForced = c.state;
            if (config_ != before) ++configRevision_;
            if (!c.state) {
              return CommandOutcome{true, "quiet hours follow the schedule (" +
                                       config_.quiet.schedule() +
                                       "), now " + (config_.isQuiet(at.minute) ? "on" : "off")};
            }
            return CommandOutcome{true, std::string("quiet hours forced ") + (*c.state ? "on" : "off")};
          },
      },
      command.value());
}

}  // namespace quorel
