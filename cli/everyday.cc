// The everyday commands, in the style of wpctl and pactl: each builds the link command (or, for
// what no link can say, the configuration change) and hands it to the running mixer, which
// resolves the names and carries it out exactly as it would the link. Nothing here edits a file.
//
//   quorel volume Firefox 50        ->  {"link":"volume?app=Firefox&value=50"}
//   quorel volume Firefox -5        ->  {"link":"down?app=Firefox&by=5"}
//   quorel output Firefox "USB DAC" ->  {"link":"output?app=Firefox&device=USB%20DAC"}
//   quorel mono Firefox on          ->  {"configure":{"app":"Firefox","settings":{"mono":true}}}
//   quorel correction 'USB DAC' --file 'My HD 600.txt'
//       ->  {"configure":{"correction":{"import":{"name":"My HD 600","text":"Preamp: …"}},"device":"USB DAC"}}
//
// The mixer's answer is printed ("Firefox: volume 50%"); a refusal goes to standard error under the
// command's name with the mixer's reason, which names the near or the existing names
// ("quorel: output: unknown output device: Headphones — outputs are: \"Speakers\" (alsa_output…)").
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <iostream>

#include "cli/common.h"
#include "cli/mixer_client.h"
#include "core/audio/biquad.h"
#include "core/audio/headphones.h"
#include "core/config/app_settings.h"
#include "core/commands/link_command.h"
#include "core/fs/file.h"
#include "core/json/json.h"
#include "core/text/lexical.h"
#include "core/text/text.h"
#include "mixer/control/protocol.h"
#include "mixer/status.h"

namespace quorel::cli {

namespace {

// Sends one request line and prints the mixer's message ("done" when it gives none); a failure is
// reported under `what`.
void carryOut(Context& context, std::string_view what, const std::string& request) {
  // Each failing branch stores the result of fail() in context.status and returns at once, so one
  // request reports at most one error. On success context.status is left untouched.
  auto client = MixerClient::fromEnvironment();
  if (!client) {
    context.status = fail(what, client.error());
    return;
  }
  auto answer = client->ask(request);
  if (!answer) {
    context.status = fail(what, answer.error().message);
    return;
  }
  // The message is optional in an answer. The type test runs before get<std::string>(), so a
  // message that is missing or not a string prints "done" instead of being converted.
  const auto message = answer->find("message");
  std::cout << (message != answer->end() && message->is_string() ? message->get<std::string>() : "done") << std::endl;
}

// The LinkCommand overload: callers pass one of the command's alternatives, which converts on the
// call. `what` labels only a local error and is not part of the request.
void send(Context& context, std::string_view what, const LinkCommand& command) {
  carryOut(context, what, ControlProtocol::linkRequest(command));
}

// The same path for what no link can express. The argument's type alone chooses between the two
// overloads, so a caller never names the request format.
void send(Context& context, std::string_view what, Configure::Change change) {
  carryOut(context, what, ControlProtocol::configureRequest(change));
}

// A usage mistake in a value: "quorel: WHAT: WHY", exit status 2.
void refuse(Context& context, std::string_view what, const std::string& why) { context.status = fail(what, why, usage); }

// Wraps the text for display in messages and escapes nothing inside it, so it is not a way to
// build JSON or a shell word.
std::string quotedText(std::string_view text) { return "\"" + std::string(text) + "\""; }

// A number from the command line: a finite decimal, a leading "+" allowed.
std::optional<double> decimal(std::string_view text) {
  // std::from_chars takes a leading "-" but not a "+", so the "+" is skipped by starting one
  // character later. It also ignores the locale, so the decimal separator is a point everywhere.
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data() + (text.starts_with('+') ? 1 : 0), end, value);
  // All of the text must be consumed: "3dB" stops at the "d", ptr differs from end and nothing is
  // returned. The isfinite test is needed because from_chars also accepts "inf" and "nan".
  // Exponents pass, so "1e1" is 10.
  if (ec != std::errc() || ptr != end || !std::isfinite(value) || text.empty()) return std::nullopt;
  return value;
}

// Shared by the commands that know just two states. Their callbacks compare the word with "on",
// and the other word therefore counts as off.
const std::vector<std::string> switchWords{"on", "off"};

// The names the running mixer lists now (for completion): applications, outputs, profiles.
const std::vector<std::string> liveApplications{"@applications"};
const std::vector<std::string> liveOutputs{"@outputs"};
const std::vector<std::string> liveProfiles{"@profiles"};
// Besides being offered alone, this entry is spliced by extendCorrection into a longer list,
// between the words auto and none and the built-in model names.
const std::vector<std::string> liveCorrections{"@corrections"};

// Binds APP to `app` by reference, so the string must live until the command line has been parsed;
// callers keep it in shared storage that their callback also holds. With `required` false an
// omitted APP leaves the string as the caller set it: addMute presets the front application, while
// extendEq leaves it empty and tests for that.
CLI::Option* application(CLI::App& command, std::string& app, bool required = true) {
  auto* option = command.add_option("APP", app,
                                    "the application: its id, its name (any case) or 'front', the one that "
                                    "last started playing");
  if (required) option->required();
  return completeWith(option, liveApplications);
}

// ---- Volume, mute, outputs ----

void addVolume(CLI::App& app, Context& context) {
  struct Options {
    std::string app;
    std::string level;
  };
  // The callback runs during parsing, after addVolume has returned, so the values cannot be locals
  // of this function. The options write into the shared object and the callback's copy of the
  // pointer keeps it alive. The other commands here follow the same pattern.
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("volume", "Set an application's volume (50), or raise or lower it (+5, -5)");
  application(*cmd, o->app);
  cmd->add_option("LEVEL", o->level, "0 to 200 (percent), or +N / -N to change it by N points; a trailing % is allowed")
      ->required();
  cmd->footer("Examples: quorel volume Firefox 50; quorel volume front +5; quorel volume org.example.Radio -10%.\n"
              "The same as the link quorel://volume?app=APP&value=LEVEL.");
  cmd->callback([o, &context] {
    // The "%" is cut from a copy, so that a refusal can quote LEVEL exactly as it was typed.
    std::string digits = o->level;
    if (digits.ends_with('%')) digits.pop_back();
    const auto value = text::readInteger(digits);
    // The first character, not the number, separates a change from a level: "50" sets 50, while
    // "+5" and "-10%" are changes. Only a level is held against maxVolume here, so "250" is
    // refused. A lower bound is not tested because a text starting with "-" already counts as a
    // change.
    const bool change = digits.starts_with('+') || digits.starts_with('-');
    if (!value || (!change && *value > AppSettings::maxVolume)) {
      refuse(context, "volume",
             "LEVEL " + quotedText(o->level) + " is not a volume: give 0 to 200, or +N / -N to change it by N");
      return;
    }
    if (change) {
      // The number keeps its sign, so one command type serves both raising and lowering: "-10%"
      // arrives here as -10.
      send(context, "volume", LinkCommand::ChangeVolume{o->app, *value});
    } else {
      send(context, "volume", LinkCommand::SetVolume{o->app, *value});
    }
  });
}

void addMute(CLI::App& app, Context& context) {
  // One row for each command. `state` is what the request asks for: true mutes, false unmutes, and
  // an empty optional leaves the choice to the mixer, which knows the present state.
  struct Verb {
    std::string_view name, summary;
    std::optional<bool> state;
  };
  const Verb verbs[] = {{"mute", "Mute an application", true},
                        {"unmute", "Unmute an application", false},
                        {"toggle-mute", "Mute an application, or unmute it when it is muted", std::nullopt}};
  for (const Verb& verb : verbs) {
    // Filled in before parsing: APP is optional here, and when it is missing the option does not
    // write, so this value stands. Each pass of the loop needs its own string, or the three
    // commands would share one target.
    auto target = std::make_shared<std::string>(LinkCommand::frontApp);
    auto* cmd = app.add_subcommand(std::string(verb.name), std::string(verb.summary) + " (without APP: the front one)");
    application(*cmd, *target, false);
    // Copied out of the row because `verbs` is a local array that is gone by the time the callback
    // runs. Capturing `verb` by reference would leave the callback with a dangling one.
    const std::string what(verb.name);
    const auto state = verb.state;
    cmd->callback([target, what, state, &context] { send(context, what, LinkCommand::Mute{*target, state}); });
  }
}

void addOutputs(CLI::App& app, Context& context) {
  {
    // The braces around each command let both use short names such as `cmd` without clashing.
    // DEVICE is an optional so that leaving it out can be told from giving a value.
    struct Options {
      std::string app;
      std::optional<std::string> device;
    };
    auto o = std::make_shared<Options>();
    auto* cmd = app.add_subcommand("output", "Play an application on an output device (without DEVICE: the default one)");
    application(*cmd, o->app);
    completeWith(cmd->add_option("DEVICE", o->device,
                                 "the output: its description (\"USB DAC\", any case, spaces as typed) or node name "
                                 "(alsa_output…), or 'default'"),
                 liveOutputs);
    cmd->footer("The outputs are listed by 'quorel mixer status' and 'wpctl status'. The same as the link "
                "quorel://output?app=APP&device=DEVICE.");
    cmd->callback([o, &context] {
      std::optional<std::string> device = o->device;
      // Three inputs mean the default output: DEVICE left out, DEVICE empty, and the word default
      // in any case ("Default" too). All become an empty optional, so the request has a single
      // form for it.
      if (device && (device->empty() || text::lowercased(*device) == "default")) device.reset();
      send(context, "output", LinkCommand::Output{o->app, device});
    });
  }
  {
    auto device = std::make_shared<std::string>();
    auto* cmd = app.add_subcommand("default-output", "Make an output device the system's default output");
    completeWith(cmd->add_option("DEVICE", *device, "the output: its description (any case) or node name")->required(),
                 liveOutputs);
    cmd->footer("Like 'wpctl set-default'. The same as the link quorel://default-output?device=DEVICE.");
    // DEVICE is passed on as typed. Matching it to an output, and refusing an unknown one, is left
    // to the mixer, whose reason is then printed by carryOut.
    cmd->callback([device, &context] { send(context, "default-output", LinkCommand::MacOutput{*device}); });
  }
}

// ---- Switches of the whole mixer ----

void addSwitches(CLI::App& app, Context& context) {
  {
    // The word starts empty and stays so when STATE is left out, which the callback treats like
    // "toggle".
    auto word = std::make_shared<std::string>();
    auto* cmd = app.add_subcommand("mute-all", "Mute every application (off: unmute them, nothing: toggle)");
    choices(cmd->add_option("STATE", *word, "on or off; without it: mute all unless all are muted"),
            {"on", "off", "toggle"});
    cmd->callback([word, &context] {
      std::optional<bool> state;
      // An empty optional asks for a toggle. Otherwise "on" gives true and "off" gives false, so
      // `quorel mute-all off` sends an explicit unmute whatever the present state is.
      if (!word->empty() && *word != "toggle") state = *word == "on";
      send(context, "mute-all", LinkCommand::MuteAll{state});
    });
  }
  {
    auto word = std::make_shared<std::string>();
    auto* cmd = app.add_subcommand("mic", "Mute the default microphone (off: unmute it, nothing: toggle)");
    choices(cmd->add_option("STATE", *word, "on mutes, off unmutes; without it: toggle"), {"on", "off", "toggle"});
    cmd->callback([word, &context] {
      std::optional<bool> state;
      // The value says whether the microphone is muted, not whether it is live: `quorel mic on`
      // sends true and silences it. Keep this direction in step with the help text of STATE.
      if (!word->empty() && *word != "toggle") state = *word == "on";
      send(context, "mic", LinkCommand::Mic{state});
    });
  }
  {
    // Held as text rather than as a number because the word off is a valid value too.
    auto minutes = std::make_shared<std::string>();
    auto* cmd = app.add_subcommand("sleep", "Start the sleep timer: fade out and mute all after MINUTES (off: cancel)");
    completeWith(cmd->add_option("MINUTES", *minutes, "whole minutes (15, 30, 60…), or off")->required(),
                 {"15", "30", "45", "60", "90", "off"});
    cmd->footer("The timer fades every application out over its last minute, then mutes all. 'quorel sleep off' "
                "(or 0) cancels it; 'quorel mixer status' shows the minutes left.");
    cmd->callback([minutes, &context] {
      // "off" is tested first, as it would fail as a number. It is sent as 0, so `quorel sleep
      // off` and `quorel sleep 0` make the same request.
      if (text::lowercased(*minutes) == "off") {
        send(context, "sleep", LinkCommand::Sleep{0});
        return;
      }
      const auto value = text::readInteger(*minutes);
      // Zero must pass, since it is the cancelling value. Only negative numbers and text that is
      // no integer are refused.
      if (!value || *value < 0) {
        refuse(context, "sleep", "MINUTES " + quotedText(*minutes) + " is not a number of minutes: give 0 or more, or off");
        return;
      }
      send(context, "sleep", LinkCommand::Sleep{*value});
    });
  }
  {
    auto word = std::make_shared<std::string>();
    auto* cmd = app.add_subcommand("quiet", "Force quiet hours on or off, or return to their schedule (auto)");
    choices(cmd->add_option("STATE", *word, "on, off or auto")->required(), {"on", "off", "auto"});
    cmd->footer("Quiet hours hold every application at or below their cap; the schedule and cap are set in the "
                "panel or the configuration ('quorel mixer status' shows them).");
    cmd->callback([word, &context] {
      std::optional<bool> state;
      // Here the empty optional means returning to the schedule, not toggling. STATE is required
      // for this command, so there is no empty word to handle as in mute-all.
      if (*word != "auto") state = *word == "on";
      send(context, "quiet", LinkCommand::Quiet{state});
    });
  }
}

// ---- Profiles ----

// The running mixer's status, or nothing with the failure reported under `what`.
std::optional<MixerStatus> askStatus(Context& context, std::string_view what) {
  // Follows the same steps as carryOut, but hands the answer's "status" member back instead of
  // printing a message. When nothing is returned, the error has been reported and context.status
  // set, so a caller just returns.
  auto client = MixerClient::fromEnvironment();
  if (!client) {
    context.status = fail(what, client.error());
    return std::nullopt;
  }
  auto answer = client->ask(ControlProtocol::statusRequest());
  if (!answer) {
    context.status = fail(what, answer.error().message);
    return std::nullopt;
  }
  // An answer can arrive and still be of no use. A missing "status" and one that does not read as
  // a MixerStatus are both reported as an unexpected answer, which sets them apart from a failure
  // to reach the mixer.
  const auto document = answer->find("status");
  if (document == answer->end()) {
    context.status = fail(what, "unexpected answer (status: required key is missing)");
    return std::nullopt;
  }
  auto status = json::Node(*document, "status").read<MixerStatus>();
  if (!status) {
    context.status = fail(what, "unexpected answer (" + status.error().message() + ")");
    return std::nullopt;
  }
  // The value is moved out of the result explicitly because the return type is a different
  // wrapper, an optional. Returning `*status` as it is would copy the whole status.
  return std::move(*status);
}

void addProfiles(CLI::App& app, Context& context) {
  auto* area = app.add_subcommand("profile", "Profiles: saved settings of every application, applied at once");
  // Exactly one verb must be given, so a bare `quorel profile` is a usage error raised by the
  // parser and the area needs no callback of its own.
  area->require_subcommand(1);
  area->footer("A profile keeps every application's settings as they were when saved; applying it gives those "
               "settings back, and applications it does not name return to neutral settings (100 %, unmuted, flat). "
               "Names are found in any case.");
  // Shared by all the verbs below. They cannot disturb one another because one command line runs
  // just one of them.
  auto name = std::make_shared<std::string>();
  auto newName = std::make_shared<std::string>();

  auto* apply = area->add_subcommand("apply", "Apply a saved profile (the link quorel://profile?name=NAME)");
  completeWith(apply->add_option("NAME", *name, "the profile's name, any case")->required(), liveProfiles);
  apply->callback([name, &context] { send(context, "profile apply", LinkCommand::Profile{*name}); });

  auto* save = area->add_subcommand("save", "Save every application's settings now as a profile (replacing one of that name)");
  // NAME gets no completion from the saved profiles here, unlike in the other verbs, since it will
  // often be a name that does not exist yet.
  save->add_option("NAME", *name, "the profile's name")->required();
  save->callback([name, &context] {
    // The third member is the new name, which only a rename fills; save and delete pass it empty.
    send(context, "profile save", Configure::ProfileChange{Configure::ProfileChange::Kind::save, *name, {}});
  });

  auto* remove = area->add_subcommand("delete", "Delete a saved profile");
  completeWith(remove->add_option("NAME", *name, "the profile's name, any case")->required(), liveProfiles);
  remove->callback([name, &context] {
    send(context, "profile delete", Configure::ProfileChange{Configure::ProfileChange::Kind::remove, *name, {}});
  });

  auto* rename = area->add_subcommand("rename", "Give a saved profile another name");
  completeWith(rename->add_option("NAME", *name, "the profile's name, any case")->required(), liveProfiles);
  rename->add_option("NEW", *newName, "its new name")->required();
  // Both pointers are captured because rename is the one verb that uses two names: `quorel profile
  // rename Night Late` sends Night as the name and Late as the new one.
  rename->callback([name, newName, &context] {
    send(context, "profile rename", Configure::ProfileChange{Configure::ProfileChange::Kind::rename, *name, *newName});
  });

  auto* list = area->add_subcommand("list", "List the saved profiles, one a line (the active one marked with *)");
  list->callback([&context] {
    auto status = askStatus(context, "profile list");
    if (!status) return;
    for (const std::string& profile : status->profiles) {
      // Both prefixes are two characters wide, so the names line up whether or not one is active.
      // The comparison is exact, as both sides come from the same status.
      std::cout << (status->activeProfile == profile ? "* " : "  ") << profile << '\n';
    }
  });
}

// ---- An application's sound settings ----

Configure::Change appSettings(std::string app, json::Value fields) {
  // Only the keys present in `fields` are sent, so a command such as balance puts nothing but its
  // own setting in the request.
  return Configure::AppChange{std::move(app), std::move(fields), false};
}

// Builds an object with a single key: field("mono", true) gives {"mono":true}. Further keys can be
// added to the result, as the ducking command does with its level.
json::Value field(std::string_view key, json::Value value) {
  json::Value out = json::Value::object();
  out[std::string(key)] = std::move(value);
  return out;
}

// The name the panel gives gains that are no preset's.
constexpr std::string_view customPreset = "Custom";

// `quorel eq APP …` beside `quorel eq presets`.
void extendEq(CLI::App& app, Context& context) {
  // The eq command must have been registered before this runs: get_subcommand throws when there is
  // none of that name. The same holds for correction, remote and hearing further down.
  CLI::App* area = app.get_subcommand("eq");
  struct Options {
    // `app` and `gains` are filled by position, so the parser cannot know whether the first word
    // is an application or a gain. The callback sorts that out once it sees `system`.
    std::string app;
    std::vector<std::string> gains;
    std::string preset;
    bool flat = false;
    bool system = false;
  };
  auto o = std::make_shared<Options>();
  // Zero verbs must be allowed, because `quorel eq Firefox --flat` uses the area itself as the
  // command.
  area->require_subcommand(0, 1);
  area->description("The ten-band equaliser: set an application's or the system's, list the presets");
  application(*area, o->app, false);
  // The parser accepts any count of gains. Ten cannot be demanded here, since with --system the
  // first of them lands in APP and only nine remain.
  area->add_option("GAINS", o->gains, "ten gains in dB from -12 to 12, 32 Hz first");
  std::vector<std::string> presetNames;
  // These names serve completion only. A name given with --preset is not looked up on this side;
  // it is sent as typed.
  for (const auto& p : EQ::presets) presetNames.emplace_back(p.name);
  completeWith(area->add_option("--preset", o->preset, "a built-in preset by name, any case ('quorel eq presets')")
                   ->type_name("NAME"),
               presetNames);
  area->add_flag("--flat", o->flat, "no equalisation (the preset Flat)");
  area->add_flag("--system", o->system, "the system-wide equaliser, applied to every application, instead of APP's");
  area->footer("Examples: quorel eq Firefox --preset 'bass boost'; quorel eq Firefox 3 2 1 0 0 0 0 1 2 3;\n"
               "quorel eq Firefox --flat; quorel eq --system --preset Loudness. The running mixer applies it at once.");
  area->callback([area, o, &context] {
    // The area's own callback also runs when one of its verbs was given. Without this return,
    // `quorel eq presets` would go on to complain about a missing application.
    if (!area->get_subcommands().empty()) return;
    std::vector<std::string> gains = o->gains;
    std::string target = o->app;
    if (o->system && !target.empty()) {
      // For `quorel eq --system 3 2 1 0 0 0 0 1 2 3` the parser puts "3" in APP and nine words in
      // GAINS; putting it back in front restores ten in order. A real application name given with
      // --system also becomes a gain, so adding --preset then counts as two ways and is refused.
      gains.insert(gains.begin(), target);  // with --system the first word is a gain
      target.clear();
    }
    // Counts how many of the three sources of a curve were given; exactly one must be. `quorel eq
    // Firefox` counts 0 and `--flat --preset Loudness` counts 2. It has to follow the move above,
    // which can turn an empty list of gains into a filled one.
    const int ways = (o->preset.empty() ? 0 : 1) + (o->flat ? 1 : 0) + (gains.empty() ? 0 : 1);
    if (!o->system && target.empty()) {
      refuse(context, "eq", "give an application (or --system) with --preset NAME, ten gains or --flat; "
                            "'quorel eq presets' lists the presets");
      return;
    }
    if (ways != 1) {
      refuse(context, "eq", "give one of --preset NAME, ten gains in dB or --flat");
      return;
    }
    // The system-wide equaliser is kept in the options under its own keys and an application's in
    // its settings, so the key names and, at the end, the kind of change must be chosen by the
    // same flag.
    const std::string_view eqKey = o->system ? "systemEQ" : "eq";
    const std::string_view presetKey = o->system ? "systemEQPreset" : "eqPreset";
    json::Value fields = json::Value::object();
    if (!gains.empty()) {
      // Tested before the values are read, so a wrong count is reported as such and not as a bad
      // gain. Nothing is sent until all the gains have passed.
      if (gains.size() != EQ::bandCount) {
        refuse(context, "eq", "expected " + std::to_string(EQ::bandCount) + " gains (32 Hz to 16 kHz), got " +
                                  std::to_string(gains.size()));
        return;
      }
      json::Value list = json::Value::array();
      for (std::size_t i = 0; i < gains.size(); ++i) {
        const auto gain = decimal(gains[i]);
        // Both ends of the range are allowed. The message counts from 1, so a bad first gain is
        // called gain 1.
        if (!gain || *gain < EQ::range.lowerBound || *gain > EQ::range.upperBound) {
          refuse(context, "eq", "gain " + std::to_string(i + 1) + " " + quotedText(gains[i]) +
                                    " is not a number of dB from -12 to 12");
          return;
        }
        list.push_back(*gain);
      }
      fields[std::string(eqKey)] = std::move(list);
      // Sent together with the gains, so that the name of a preset chosen earlier does not stay
      // beside gains that are not its own.
      fields[std::string(presetKey)] = std::string(customPreset);
    } else {
      // Only the preset's name is sent and no gains. As exactly one way was given and it is not
      // gains, `preset` is certain to be filled when `flat` is false.
      fields[std::string(presetKey)] = o->flat ? std::string("Flat") : o->preset;
    }
    if (o->system) {
      send(context, "eq", Configure::OptionsChange{std::move(fields)});
    } else {
      send(context, "eq", appSettings(target, std::move(fields)));
    }
  });
}

void addAppSwitches(CLI::App& app, Context& context) {
  // `name` is the command's word and also labels its errors, while `key` is the setting's name in
  // the request. They differ in spelling: auto-level sends autoLevel.
  struct Switch {
    std::string_view name, key, summary;
  };
  const Switch switches[] = {
      {"mono", "mono", "Play an application in mono (both ears hear everything), or in stereo again (off)"},
      {"auto-level", "autoLevel", "Even out an application's loudness automatically, or stop (off)"},
      {"spike-guard", "spikeGuard", "Hold down sudden loud peaks of an application, or stop (off)"},
  };
  for (const Switch& sw : switches) {
    struct Options {
      std::string app, word;
    };
    auto o = std::make_shared<Options>();
    auto* cmd = app.add_subcommand(std::string(sw.name), std::string(sw.summary));
    application(*cmd, o->app);
    choices(cmd->add_option("STATE", o->word, "on or off")->required(), switchWords);
    // Owned copies for the callback, since the `switches` array ends with this function.
    const std::string what(sw.name), key(sw.key);
    cmd->callback([o, what, key, &context] {
      // STATE is required, so the comparison never sees a word left out: `quorel mono Firefox off`
      // sends {"mono":false}.
      send(context, what, appSettings(o->app, field(key, o->word == "on")));
    });
  }
  struct Options {
    std::string app, value;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("balance", "Move an application's sound to the left or right");
  application(*cmd, o->app);
  completeWith(cmd->add_option("BALANCE", o->value, "-1 (left) to 1 (right), 0 or center for the middle; also left, right")
                   ->required(),
               {"left", "center", "right"});
  cmd->callback([o, &context] {
    const std::string word = text::lowercased(o->value);
    // The words stand for the ends and the middle of the scale, in any case, and other text is
    // read as a number, so "Left" gives -1 and "0.5" lies halfway to the right. The spelling
    // "centre" is understood too, though completion does not offer it.
    std::optional<double> value = word == "left" ? -1.0 : word == "right" ? 1.0 : (word == "center" || word == "centre") ? 0.0 : decimal(word);
    // The ends themselves are valid. Text that is neither a word nor a number leaves `value` empty
    // and gets the same message as one out of range.
    if (!value || *value < -1 || *value > 1) {
      refuse(context, "balance", "BALANCE " + quotedText(o->value) + " is not from -1 (left) to 1 (right)");
      return;
    }
    send(context, "balance", appSettings(o->app, field("balance", *value)));
  });
}

// ---- Devices: corrections and rules ----

// A rule change that touches only the fields given (null removes one).
Configure::Change ruleFields(std::string device, json::Value fields) {
  // `merge` is what keeps the device's other settings: with it `quorel correction` can set the
  // headphone without disturbing a volume ceiling. The --remove branch of addRule builds its
  // change by hand precisely because it must not merge.
  Configure::RuleChange change;
  change.device = std::move(device);
  change.rule = std::move(fields);
  change.merge = true;
  return change;
}

// The parametric text of `path` ("-": standard input) for an import: at most
// CorrectionChange::maxTextBytes of a regular file or of standard input. The error names the input.
std::expected<std::string, std::string> correctionText(const std::string& path) {
  // One limit for both sources. Input beyond it is refused whole and not cut short, since a
  // shortened text could lose filters unnoticed.
  constexpr std::size_t cap = Configure::CorrectionChange::maxTextBytes;
  const std::string input = inputName(path);
  auto bytes = path == "-" ? fs::readAtMost(STDIN_FILENO, cap) : fs::readRegularFile(path, cap);
  if (bytes) return std::move(*bytes);
  // Told apart from the other errors because the input could be read and is merely too long. The
  // limit is shown in KiB by whole division, so a cap of 16384 bytes reads as 16.
  if (bytes.error() == fs::FileError::tooLarge) {
    return std::unexpected(input + " is larger than " + std::to_string(cap / 1024) +
                           " KiB, more than a correction's text (about 1 KiB); nothing imported");
  }
  return std::unexpected("cannot read " + input + ": " + bytes.error().message() + "; nothing imported");
}

// `quorel correction DEVICE auto|none|MODEL`, `quorel correction [DEVICE] --file FILE [--name
// NAME]`, `quorel correction remove NAME` and `list`, beside `quorel correction parse`.
void extendCorrection(CLI::App& app, Context& context) {
  CLI::App* area = app.get_subcommand("correction");
  // `file` and `importName` are optionals so that an option given can be told from one left out;
  // --name on its own must be noticed and refused.
  struct Options {
    std::string device, model, name;
    std::optional<std::string> file, importName;
  };
  auto o = std::make_shared<Options>();
  area->require_subcommand(0, 1);
  area->description("Headphone corrections: choose an output's, import your own, or read parametric-equaliser text");
  completeWith(area->add_option("DEVICE", o->device, "the output: its description (any case) or node name"), liveOutputs);
  // Completion for MODEL joins three sources: the two fixed words, the entry standing for the
  // imported corrections, and the names of the built-in table.
  std::vector<std::string> models{"auto", "none", liveCorrections.front()};
  for (std::string_view m : Headphones::names) models.emplace_back(m);
  completeWith(area->add_option("MODEL", o->model,
                                "a model of the table ('quorel headphones list', any case), an imported correction "
                                "('quorel correction list'), auto (guess it from the device's name) or none"),
               models);
  area->add_option("--file", o->file,
                   "import the correction in this parametric-equaliser text file (- for standard input) and make "
                   "it DEVICE's; without DEVICE it is only kept")
      ->type_name("FILE");
  area->add_option("--name", o->importName, "the imported correction's name (default: the file's stem, \"Custom\" for -)")
      ->type_name("NAME");
  area->footer(
      "Examples: quorel correction 'WH-1000XM4' auto; quorel correction alsa_output.usb 'Sennheiser HD 600';\n"
      "quorel correction 'USB DAC' none; quorel correction 'USB DAC' --file ~/'My HD 600.txt'.\n"
      "Kept as the device's rule; its other settings stay.\n"
      "An imported correction is read from lines such as\n"
      "  Preamp: -6.1 dB\n"
      "  Filter 1: ON PK Fc 1000 Hz Gain -3.0 dB Q 1.41\n"
      "(the text equaliser programs export; at most 12 filters, 16 KiB) and kept by the running mixer under\n"
      "its name, in $XDG_DATA_HOME/quorel/corrections; importing a name again (any case) replaces it. Names\n"
      "of the built-in table, auto and none are taken. A rule may then name it like a model: quorel\n"
      "correction DEVICE NAME.");
  area->callback([area, o, &context] {
    // A verb such as list has its own callback. The checks after this line apply only to the forms
    // without a verb: first the import with --file, then choosing a model.
    if (!area->get_subcommands().empty()) return;
    if (o->file) {
      if (!o->model.empty()) {
        refuse(context, "correction", "give either a MODEL or --file FILE, not both");
        return;
      }
      const std::string input = inputName(*o->file);
      auto text = correctionText(*o->file);
      if (!text) {
        context.status = fail("correction", text.error());
        return;
      }
      // An explicit --name wins. Otherwise standard input gives "Custom" and a file its stem,
      // which loses only the last extension: "My HD 600.txt" becomes "My HD 600" and "HD.600.txt"
      // becomes "HD.600".
      const std::string name = o->importName ? *o->importName
                               : *o->file == "-" ? "Custom"
                                                 : std::filesystem::path(*o->file).stem().string();
      // Read here too, so that the messages name the file: what is left out, or that nothing is usable.
      HeadphoneCorrection::ParseNotes notes;
      // The parsed correction is used only to see whether anything usable was found; what is sent
      // below is the text itself. The notes are printed before the result is tested, so that the
      // lines left out are named even when nothing remains.
      const auto correction = HeadphoneCorrection::parse(name, *text, notes);
      warnParseNotes("correction", input, notes);
      if (!correction) {
        context.status = fail("correction", input +
                                                " holds no filter line (\"Filter 1: ON PK Fc 1000 Hz Gain -3 dB Q 1\"); "
                                                "nothing imported");
        return;
      }
      // The text is moved into the change, so `text` must not be used after this. An omitted
      // DEVICE becomes an empty optional, which imports the correction without assigning it to an
      // output.
      Configure::CorrectionChange change{.kind = Configure::CorrectionChange::Kind::import,
                                         .name = name,
                                         .text = std::move(*text),
                                         .device = o->device.empty() ? std::nullopt : std::optional(o->device)};
      // Built here and handed to carryOut directly, rather than through send, because its size has
      // to be known before it goes out.
      const std::string request = ControlProtocol::configureRequest(change);
      // Passing the limit on the text is not enough, since JSON escaping makes it grow: a line
      // break becomes two characters and some control characters six. The finished request is
      // therefore measured again.
      if (request.size() > ControlProtocol::maxRequestBytes) {
        context.status = fail("correction", input + " is too large to send once its characters are escaped; nothing "
                                                    "imported");
        return;
      }
      carryOut(context, "correction", request);
      return;
    }
    // Reached only without --file. Ignoring --name here would let a forgotten --file pass as a
    // request to choose a model.
    if (o->importName) {
      refuse(context, "correction", "--name goes with --file FILE");
      return;
    }
    if (o->device.empty() || o->model.empty()) {
      refuse(context, "correction",
             "give an output DEVICE and a MODEL, auto or none, or --file FILE; or one of the verbs parse, remove, list");
      return;
    }
    const std::string word = text::lowercased(o->model);
    // The three cases must stay distinct in the request. "auto" becomes null, which removes the
    // field from the rule; "none" is sent as a string, so the field stays and records the choice;
    // anything else goes on as typed, with its case kept, since only the test for the two words
    // uses the lowercased copy.
    json::Value headphone = word == "auto" ? json::Value() : word == "none" ? json::Value("") : json::Value(o->model);
    send(context, "correction", ruleFields(o->device, field("headphone", std::move(headphone))));
  });

  auto name = std::make_shared<std::string>();
  auto* remove = area->add_subcommand("remove", "Delete an imported correction");
  completeWith(remove->add_option("NAME", *name, "the imported correction's name, any case")->required(), liveCorrections);
  remove->footer("Rules that name it stay, and apply no correction until another is chosen (quorel correction DEVICE "
                 "auto|MODEL).");
  remove->callback([name, &context] {
    send(context, "correction remove",
         Configure::CorrectionChange{.kind = Configure::CorrectionChange::Kind::remove, .name = *name, .text = {},
                                     .device = std::nullopt});
  });

  auto* list = area->add_subcommand("list", "List the imported corrections, one a line: the name, a tab, the filters");
  list->callback([&context] {
    auto status = askStatus(context, "correction list");
    // The status may come without a list of corrections. That is not treated as an error: nothing
    // is printed and context.status stays as it was.
    if (!status || !status->corrections) return;
    for (const MixerStatus::Correction& c : *status->corrections) {
      // The tab separates the name, which may contain spaces, from the count, so a script can
      // split the line there.
      std::cout << c.name << '\t' << c.filters << (c.filters == 1 ? " filter" : " filters") << '\n';
    }
  });
}

void addRule(CLI::App& app, Context& context) {
  // The ceiling is kept as text because it may be the word off. An optional left empty means that
  // the option was not given and its setting is to stay.
  struct Options {
    std::string device;
    std::optional<std::string> maxVolume, profile;
    bool remove = false;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("rule", "Set what happens on an output device: a volume ceiling, a profile to switch to");
  completeWith(cmd->add_option("DEVICE", o->device, "the output: its description (any case) or node name")->required(),
               liveOutputs);
  cmd->add_option("--max-volume", o->maxVolume, "no application plays louder than this on the device: 0 to 200, or off")
      ->type_name("PERCENT");
  completeWith(cmd->add_option("--profile", o->profile, "the profile applied when the device appears, or off")
                   ->type_name("NAME"),
               liveProfiles);
  cmd->add_flag("--remove", o->remove, "remove the device's rule (its headphone correction too)");
  cmd->footer("Examples: quorel rule 'USB DAC' --max-volume 60; quorel rule Speakers --profile Night;\n"
              "quorel rule Speakers --max-volume off. Options not given keep their setting. See also 'quorel correction'.");
  cmd->callback([o, &context] {
    if (o->remove) {
      // Removing a rule and setting part of it contradict each other, so the combination is
      // refused before anything is sent.
      if (o->maxVolume || o->profile) {
        refuse(context, "rule", "--remove takes no other option");
        return;
      }
      // Only the device is filled in. Unlike a change from ruleFields, it carries no fields and
      // does not ask for merging, which is how it stands for dropping the rule as a whole.
      Configure::RuleChange change;
      change.device = o->device;
      send(context, "rule", change);
      return;
    }
    if (!o->maxVolume && !o->profile) {
      refuse(context, "rule", "give --max-volume, --profile or --remove");
      return;
    }
    // Holds just the options given, with null for one turned off: `--max-volume off --profile
    // Night` sends {"maxVolume":null,"profile":"Night"}. An option left out has no key at all,
    // which is different from null and leaves the setting alone.
    json::Value fields = json::Value::object();
    if (o->maxVolume) {
      if (text::lowercased(*o->maxVolume) == "off") {
        fields["maxVolume"] = nullptr;
      } else {
        std::string digits = *o->maxVolume;
        if (digits.ends_with('%')) digits.pop_back();
        const auto value = text::readInteger(digits);
        // A ceiling is always a level and never a change, so in contrast to the volume command a
        // negative number has to be refused here.
        if (!value || *value < 0 || *value > AppSettings::maxVolume) {
          refuse(context, "rule", "--max-volume " + quotedText(*o->maxVolume) + " is not 0 to 200 or off");
          return;
        }
        fields["maxVolume"] = *value;
      }
    }
    if (o->profile) {
      if (text::lowercased(*o->profile) == "off") {
        fields["profile"] = nullptr;
      } else {
        fields["profile"] = *o->profile;
      }
    }
    send(context, "rule", ruleFields(o->device, std::move(fields)));
  });
}

// ---- Switches of the configuration ----

// `quorel AREA on|off` for an area that also has verbs (`remote`, `hearing`), or a new one.
void addConfigSwitch(Context& context, CLI::App* area, std::string_view key, std::string_view what,
                     std::string_view effect) {
  // `key` is the option's name in the request, `what` the command's word in messages, and `effect`
  // the help text of STATE. The area may already have verbs of its own.
  auto word = std::make_shared<std::string>();
  // STATE cannot be marked as required, since a verb may stand in its place. The callback asks for
  // it instead, once it knows that no verb was given.
  area->require_subcommand(0, 1);
  choices(area->add_option("STATE", *word, std::string(effect)), switchWords);
  // Copies for the callback, which outlives the views passed in. The local `field` hides the
  // function of that name, which is why the call below spells out quorel::cli::field.
  const std::string name(what), field(key);
  area->callback([area, word, name, field, &context] {
    if (!area->get_subcommands().empty()) return;
    if (word->empty()) {
      refuse(context, name, "give on or off, or one of its verbs (quorel " + name + " --help)");
      return;
    }
    send(context, name, Configure::OptionsChange{quorel::cli::field(field, *word == "on")});
  });
}

void addConfigSwitches(CLI::App& app, Context& context) {
  CLI::App* remote = app.get_subcommand("remote");
  remote->description("The HTTP remote interface: turn it on or off, tokens, requests, command bodies");
  addConfigSwitch(context, remote, "remote", "remote",
                  "on serves the remote interface while the mixer runs (see 'quorel mixer token'), off stops it");
  CLI::App* hearing = app.get_subcommand("hearing");
  hearing->description("The hearing log: turn it on or off, or report listening time, sound dose and peaks per day");
  addConfigSwitch(context, hearing, "hearing", "hearing", "on keeps the hearing log while the mixer runs, off stops it");

  struct Options {
    // The level is read as an integer by the parser and checked there, so a value outside 0 to 100
    // never reaches the callback.
    std::string word;
    std::optional<std::int64_t> level;
  };
  auto o = std::make_shared<Options>();
  auto* ducking = app.add_subcommand("ducking", "Lower the other applications while one is in a call (on), or not (off)");
  choices(ducking->add_option("STATE", o->word, "on or off")->required(), switchWords);
  ducking->add_option("--level", o->level, "how loud the others stay during a call: 0 to 100 (percent)")
      ->type_name("PERCENT")
      ->check(integerIn(0, 100));
  ducking->callback([o, &context] {
    json::Value fields = field("ducking", o->word == "on");
    // Added only when given, so `quorel ducking on` sends {"ducking":true} and says nothing about
    // the level, while `--level 30` adds "duckLevel":30.
    if (o->level) fields["duckLevel"] = *o->level;
    send(context, "ducking", Configure::OptionsChange{std::move(fields)});
  });
}

}  // namespace

// Call this after the commands eq, correction, remote and hearing have been added to `app`,
// because it extends them. The callbacks keep a reference to `context`, which must therefore
// outlive the parsing of the command line.
void addEverydayCommands(CLI::App& app, Context& context) {
  // The empty filter asks for all registered commands; without an argument the call would return
  // just those found on the command line. The count marks where the new ones begin.
  const std::size_t before = app.get_subcommands({}).size();
  addVolume(app, context);
  addMute(app, context);
  addOutputs(app, context);
  addSwitches(app, context);
  addProfiles(app, context);
  extendEq(app, context);
  addAppSwitches(app, context);
  extendCorrection(app, context);
  addRule(app, context);
  addConfigSwitches(app, context);
  // The new commands under their own heading of the help (the extended areas keep theirs).
  const auto all = app.get_subcommands({});
  // Relies on new commands being appended in the order they are added: those from index `before`
  // on were created by the calls above, and the areas that were merely extended lie below it.
  for (std::size_t i = before; i < all.size(); ++i) all[i]->group("Everyday commands (ask the running mixer)");
}

}  // namespace quorel::cli
