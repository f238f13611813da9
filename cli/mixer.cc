// quorel mixer                  the live mixer, in the foreground
// quorel mixer status [--json]  what the running mixer sees
// quorel mixer install [--user] the link handler and the systemd user units
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <boost/asio/ip/address.hpp>

#include "cli/common.h"
#include "cli/mixer_client.h"
#include "cli/status_bar.h"
#include "core/json/json.h"
#include "core/text/text.h"
#include "mixer/control/protocol.h"
#include "mixer/paths.h"
#include "mixer/remote/listener.h"
#include "mixer/pipewire/pipewire_server.h"
#include "mixer/service.h"
#include "mixer/status.h"

namespace quorel::cli {

namespace {

// One line on standard error, written at once (the sound server's thread logs too).
void logLine(std::string_view line) {
  // The prefix, text and newline are joined first so that a single write() carries the whole line;
  // separate writes could be interleaved with lines from another thread. It also goes past the
  // stream buffers, so nothing waits for a flush.
  std::string out = "quorel: mixer: ";
  out.append(line);
  out += '\n';
  // A failed or short write is dropped without a retry: the mixer goes on even when its log cannot
  // be written.
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, out.data(), out.size());
}

// Gives the bare `quorel mixer` its options and its action. Everything in the callback runs during
// command-line parsing, and failures are reported through context.status rather than thrown.
void addRun(CLI::App& mixer, Context& context) {
  // CLI11 keeps references to the bound variables and fills them while parsing, after this
  // function has returned. The callback's copy of the pointer keeps the options alive until then;
  // plain locals would dangle.
  auto remote = std::make_shared<RemoteListener::Options>();
  mixer.add_option("--remote-address", remote->address,
                   "the address the remote interface listens on while the configuration's remote switch is on "
                   "(default " + std::string(RemoteListener::defaultAddress) +
                       ", this machine only; another one is reachable from the network and logs a warning)")
      ->type_name("IP");
  mixer.add_option("--remote-port", remote->port,
                   "the remote interface's TCP port (default " + std::to_string(RemoteListener::defaultPort) + ")")
      ->type_name("PORT");
  mixer.callback([&mixer, &context, remote] {
    // CLI11 also runs a parent's callback when one of its subcommands was given. Without this
    // return, `quorel mixer status` would start a second mixer after printing the status.
    if (!mixer.get_subcommands().empty()) return;
    auto paths = MixerPaths::fromEnvironment();
    if (!paths) {
      context.status = fail("mixer", paths.error());
      return;
    }
    MixerService::Options options;
    // Copied, not moved: `paths` is read again for the "running" line, after `options` has been
    // moved into the service.
    options.paths = *paths;
    options.log = logLine;
    // The error_code overload of make_address reports a bad address instead of throwing, and the
    // comma expression then tests that code. Only literal addresses pass: "::1" is accepted,
    // "localhost" is refused. The check comes before the service is opened, so a typing mistake
    // ends with the usage status and nothing started.
    if (boost::system::error_code bad; boost::asio::ip::make_address(remote->address, bad), bad) {
      context.status = fail("mixer", "--remote-address '" + remote->address + "': not an IP address", usage);
      return;
    }
    options.remote = *remote;
    auto service = MixerService::open(std::move(options), makePipeWireServer);
    if (!service) {
      context.status = fail("mixer", service.error());
      return;
    }
    logLine("running; control socket " + paths->socket().string() + ", state " + paths->stateFile.string() +
            ", configuration " + paths->config.string());
    (*service)->run(true);
    // Reached once run() has returned, so this line marks the end of a run that did start; the
    // failures above return before it.
    logLine("stopped");
  });
}

// ---- status ----

std::string_view when(bool condition, std::string_view text) { return condition ? text : std::string_view(); }

// A text from another program or a web page, safe to print on a terminal line.
std::string shown(std::string_view text) { return text::withoutBidiControls(text::printable(text)); }

// The widest a tab's title is shown, in terminal columns.
constexpr std::size_t tabTitleColumns = 60;

// Two kinds of nothing are kept apart: with no `browsers` value the section is left out entirely,
// while an empty list prints the heading with "none". The same holds one level down, where a
// browser without listed tabs still gets its own line.
void printTabs(const MixerStatus& s) {
  if (!s.browsers) return;
  std::cout << "Browser tabs playing sound";
  if (s.browsers->empty()) std::cout << ": none (no browser bridge is connected)";
  std::cout << '\n';
  for (const MixerStatus::Browser& b : *s.browsers) {
    // The count comes from tabCount, not from the length of `tabs`, so a browser may read "(12
    // tabs): none playing".
    std::cout << "  " << shown(b.browser) << " (" << b.tabCount << " tabs)";
    if (b.tabs.empty()) std::cout << ": none playing";
    std::cout << '\n';
    for (const MixerStatus::Tab& t : b.tabs) {
      // The title is cleaned before it is cut, so the width is measured on the characters that are
      // really printed. The other way round, removed characters would use up some of the 60
      // columns.
      std::cout << "      tab " << t.id << " \"" << text::fittedToWidth(shown(t.title), tabTitleColumns) << "\"";
      if (!t.site.empty()) std::cout << " (" << shown(t.site) << ")";
      std::cout << "  volume " << t.volume << "%" << when(t.muted, ", muted") << when(t.boosted, ", boosted") << '\n';
    }
  }
}

// Prints outputs and inputs alike; `sinks` only decides whether a device without a headphone
// correction says so, which makes sense for outputs alone.
void printDevices(const std::vector<MixerStatus::Device>& list, bool sinks) {
  if (list.empty()) std::cout << "  (none)\n";
  for (const MixerStatus::Device& d : list) {
    if (d.own) continue;  // processing sinks show under their application
    std::cout << "  " << (d.isDefault ? "* " : "  ") << shown(d.description) << " (" << shown(d.name) << ", id " << d.id
              << ")";
    // Volume and mute are optional. An unknown volume is left out instead of being shown as 0%,
    // and an unknown mute state counts as not muted.
    if (d.volume) std::cout << "  volume " << *d.volume << "%";
    if (d.muted.value_or(false)) std::cout << ", muted";
    std::cout << '\n';
    if (d.headphone) {
      std::cout << "      headphone correction: " << shown(d.headphone->text) << '\n';
    } else if (sinks) {
      std::cout << "      headphone correction: none (no device rule names a model, and its name names none)\n";
    }
    // A rule that sets neither value would leave a bare "rule:", hence the test on both. With a
    // ceiling of 80 and the profile Night the line reads: rule: ceiling 80%, profile "Night" when
    // it becomes the default.
    if (d.rule && (d.rule->maxVolume || d.rule->profile)) {
      std::cout << "      rule:";
      if (d.rule->maxVolume) std::cout << " ceiling " << *d.rule->maxVolume << "%";
      if (d.rule->maxVolume && d.rule->profile) std::cout << ',';
      if (d.rule->profile) std::cout << " profile \"" << shown(*d.rule->profile) << "\" when it becomes the default";
      std::cout << '\n';
    }
  }
}

// "eq +3 0 … −2 dB (Custom), balance 0.5 right, mono": the settings that shape the sound, or
// nothing when they are neutral.
std::string soundLine(const MixerStatus::Sound& s) {
  std::string out;
  // Puts ", " before each part except the first, so any combination of settings joins cleanly and
  // an untouched `out` stays empty. printApplication relies on that empty result to leave the line
  // out.
  const auto add = [&](const std::string& part) { out += (out.empty() ? "" : ", ") + part; };
  // One gain other than zero is enough to print the whole row. The zero bands are then printed
  // too, because a gain's place in the row is what tells its band.
  if (std::any_of(s.eq.begin(), s.eq.end(), [](float g) { return g != 0; })) {
    std::string gains;
    for (float g : s.eq) {
      char buf[16];
      // %g drops trailing zeros and writes the minus itself, so only positive gains need a sign
      // added: 3 gives "+3", 0 gives "0", -2.5 gives "-2.5". At six significant digits the longest
      // float takes 12 characters, which fits the buffer.
      std::snprintf(buf, sizeof buf, "%s%g", g > 0 ? "+" : "", static_cast<double>(g));
      gains += (gains.empty() ? "" : " ") + std::string(buf);
    }
    add("equaliser " + gains + " dB (" + shown(s.eqPreset) + ")");
  }
  if (s.balance != 0) {
    char buf[32];
    // The sign turns into a word and the number is printed without it, to two significant digits:
    // -0.25 becomes "balance 0.25 left".
    std::snprintf(buf, sizeof buf, "balance %.2g %s", std::abs(s.balance), s.balance < 0 ? "left" : "right");
    add(buf);
  }
  if (s.mono) add("mono");
  if (s.autoLevel) add("automatic level");
  if (s.spikeGuard) add("spike guard");
  return out;
}

// Writes one line for the application, then indented lines for its processing, its sound settings
// and each stream. The first two appear only when there is something to tell.
void printApplication(const MixerStatus::Application& a) {
  std::cout << "  " << shown(a.name) << " (" << shown(a.id) << ")  volume " << a.volume << "%";
  // Shown only when the volume in effect differs from the one set: 80 set and 40 in effect reads
  // "volume 80% (now 40%)".
  if (a.effectiveVolume != a.volume) std::cout << " (now " << a.effectiveVolume << "%)";
  if (a.duckedVolume) std::cout << " (ducked to " << *a.duckedVolume << "%)";
  std::cout << when(a.muted, ", muted") << when(a.playing, ", playing");
  if (a.output) std::cout << ", output " << shown(*a.output);
  std::cout << '\n';
  if (a.processing) {
    const MixerStatus::Processing& p = *a.processing;
    std::cout << "      processed by " << shown(p.sink);
    // The order of the tests matters. A reported problem wins over everything else, then a sink
    // that is not ready, or does not say so, counts as starting, and latency is given only for a
    // ready one. A ready sink without a latency value prints just its name.
    if (p.problem) {
      std::cout << ": not working (" << shown(*p.problem) << "), plays unprocessed";
    } else if (!p.ready.value_or(false)) {
      std::cout << " (starting)";
    } else if (p.latency) {
      std::cout << ", adds " << *p.latency << " frames of latency";
    }
    std::cout << '\n';
  }
  if (a.sound) {
    if (const std::string line = soundLine(*a.sound); !line.empty()) std::cout << "      sound: " << line << '\n';
  }
  for (const MixerStatus::Stream& st : a.streams) {
    std::cout << "      stream " << st.id;
    if (st.media) std::cout << " \"" << shown(*st.media) << "\"";
    std::cout << (st.running ? " running" : " paused");
    // The channel count opens this whole part: without it, neither volume nor mute is printed for
    // the stream.
    if (st.channels) {
      std::cout << ", " << *st.channels << " channels, " << st.volume.value_or(0) << "%"
                << when(st.muted.value_or(false), ", muted");
    }
    if (st.target) std::cout << ", moved to " << shown(*st.target);
    std::cout << '\n';
  }
}

// Prints the text form of one status, section by section in a fixed order. Optional members decide
// whether a section appears, while the plain lists of applications, outputs, inputs and profiles
// keep their headings even when empty.
void printStatus(const MixerStatus& s) {
  std::cout << "Quorel mixer: " << (s.connected ? "connected to the sound server" : "waiting for the sound server") << '\n';
  if (s.configProblem) std::cout << "Configuration: " << shown(*s.configProblem) << '\n';
  std::cout << "Applications";
  if (s.front) std::cout << " (front: " << shown(*s.front) << ")";
  std::cout << ":\n";
  if (s.applications.empty()) std::cout << "  (none)\n";
  for (const MixerStatus::Application& a : s.applications) printApplication(a);
  printTabs(s);
  std::cout << "Outputs:\n";
  printDevices(s.outputs, true);
  std::cout << "Inputs:\n";
  printDevices(s.inputs, false);
  if (s.calls) {
    std::cout << "In a call:";
    for (const std::string& c : *s.calls) std::cout << ' ' << shown(c);
    // A call is listed whether or not ducking is on; a missing `ducking` value is what means off
    // here.
    if (s.ducking) {
      std::cout << " (the others ducked to " << s.ducking->level << "% of their gain)";
    } else {
      std::cout << " (ducking is off)";
    }
    std::cout << '\n';
  }
  if (s.sleep) {
    std::cout << "Sleep timer: " << s.sleep->minutesLeft << " min left (ends " << shown(s.sleep->end) << ")\n";
  } else {
    std::cout << "Sleep timer: off\n";
  }
  // when() is an ordinary function, so its text is built even if the condition is false; the inner
  // test therefore has to guard the two dereferences again. The string_view it returns points into
  // a temporary string that lives until the end of this statement, so it must be printed here and
  // not stored.
  std::cout << "Quiet hours: " << (s.quiet.active ? "on" : "off") << when(s.quiet.forced.has_value(), " (forced)")
            << "; schedule " << shown(s.quiet.schedule)
            << when(s.quiet.schedule == "off" && s.quiet.start && s.quiet.end,
                    s.quiet.start && s.quiet.end ? " (window " + *s.quiet.start + "–" + *s.quiet.end + " when on)" : "")
            << ", cap " << s.quiet.cap << "%\n";
  if (s.settings) {
    // Off is judged by the gains and not by the preset's name: a named preset whose gains are all
    // zero still prints "off".
    const bool systemEQ = std::any_of(s.settings->systemEQ.begin(), s.settings->systemEQ.end(), [](float g) { return g != 0; });
    std::cout << "System equaliser: " << (systemEQ ? shown(s.settings->systemEQPreset) : std::string("off"))
              << "; hearing log: " << (s.settings->hearing ? "on" : "off") << "; ducking: "
              << (s.settings->ducking ? "on at " + std::to_string(s.settings->duckLevel) + "%" : std::string("off"))
              << '\n';
  }
  std::cout << "Profiles:";
  if (s.profiles.empty()) std::cout << " (none)";
  for (const std::string& name : s.profiles) std::cout << ' ' << shown(name) << when(s.activeProfile == name, " (active)");
  std::cout << '\n';
  if (s.corrections) {
    std::cout << "Imported corrections:";
    for (const MixerStatus::Correction& c : *s.corrections) {
      std::cout << " \"" << shown(c.name) << "\" (" << c.filters << (c.filters == 1 ? " filter)" : " filters)");
    }
    std::cout << '\n';
  }
  if (s.files) {
    std::cout << "Files: configuration " << shown(s.files->config) << ", state " << shown(s.files->state) << ", socket "
              << shown(s.files->socket) << '\n';
  }
}

// The status in the mixer's answer {"ok":true,"status":{…}}, with the document as sent (for
// --json) and its typed form; the error says what is wrong with the answer.
struct StatusAnswer {
  json::Value document;
  MixerStatus status;
};

// Both the one-shot command and --follow come through here before printing, JSON included. A
// status that does not fit MixerStatus is therefore an error even for --json, which prints the
// document and not the typed form.
std::expected<StatusAnswer, std::string> readStatusAnswer(const json::Value& value) {
  const auto document = value.find("status");
  if (document == value.end()) return std::unexpected("status: required key is missing");
  auto status = json::Node(*document, "status").read<MixerStatus>();
  if (!status) return std::unexpected(status.error().message());
  return StatusAnswer{std::move(*document), std::move(*status)};
}

}  // namespace

namespace {

// One line of the status in `format` (json, waybar or i3blocks), without the newline.
std::string statusLine(const StatusAnswer& answer, std::string_view format) {
  if (format == "json") return json::dump(answer.document);
  const StatusBar::Line line = StatusBar::line(answer.status);
  // Whatever is neither json nor waybar is treated as i3blocks, so "text" must not get this far.
  // The status callback sees to that: it refuses text with --follow and prints it by another path
  // otherwise.
  return format == "waybar" ? StatusBar::waybar(line) : StatusBar::i3blocks(line);
}

// Follows the mixer's status pushes, printing a line whenever it reads differently; returns the
// exit status when the mixer goes away (1) or the first answer is a refusal.
int followStatus(const MixerClient& client, std::string_view format) {
  const std::string what = "mixer status";
  // MixerClient::ask gives one answer per request, so only its socket path is used here, and this
  // function holds its own connection open for the pushes that follow.
  auto connection = ControlConnection::open(client.socket());
  if (!connection) {
    return fail(what, connection.error().kind == ControlError::Kind::notRunning ? notRunningMessage(client.socket())
                                                                               : connection.error().message);
  }
  if (auto sent = connection->send(ControlProtocol::subscribeRequest(false)); !sent) return fail(what, sent.error());
  // The comparison is made on the printed line, not on the status. A push that changes nothing the
  // chosen format shows prints nothing.
  std::string last;
  for (;;) {
    pollfd in{connection->fd(), POLLIN, 0};
    // Waits without a time limit, so no processor time is spent between pushes.
    if (::poll(&in, 1, -1) < 0) {
      // A signal that was handled can interrupt the wait without anything being wrong; the loop
      // simply waits again.
      if (errno == EINTR) continue;
      return fail(what, std::string("waiting for the mixer: ") + std::strerror(errno));
    }
    auto lines = connection->receive();
    // Losing the connection is the normal end of following, and it still returns a failure status
    // so that a calling script notices.
    if (!lines) return fail(what, "the mixer stopped (" + lines.error() + ")");
    for (const std::string& text : *lines) {
      auto value = json::parse(text);
      // A line that is not a JSON object is skipped and following goes on. An object whose
      // "status" cannot be read ends it further down.
      if (!value || !value->is_object()) continue;
      // Pushes need not carry "ok", so only a key that is present and false counts as a refusal.
      // If the refusal has no text in "error", the raw line is shown instead.
      if (const auto ok = value->find("ok"); ok != value->end() && *ok == false) {
        const auto error = value->find("error");
        return fail(what, error != value->end() && error->is_string() ? error->get<std::string>() : text);
      }
      if (!value->contains("status")) continue;  // levels and other pushes
      auto read = readStatusAnswer(*value);
      if (!read) return fail(what, "unexpected status (" + read.error() + ")");
      std::string line = statusLine(*read, format);
      if (line == last) continue;
      // std::endl flushes each line. Output to a pipe is otherwise held back until a buffer fills,
      // and a status bar reading it would lag behind the mixer.
      std::cout << line << std::endl;
      last = std::move(line);
    }
  }
}

void addStatus(CLI::App& mixer, Context& context) {
  auto* status = mixer.add_subcommand("status", "Show what the running mixer sees: applications with their streams, "
                                                "devices, defaults, timers");
  // Shared for the same reason as the options in addRun: parsing fills the values after this
  // function has returned, and the callback owns them jointly.
  auto json = std::make_shared<bool>(false);
  auto pretty = std::make_shared<bool>(false);
  auto format = std::make_shared<std::string>("text");
  auto follow = std::make_shared<bool>(false);
  status->add_flag("--json", *json, "print the status as one JSON document (the same as --format json)");
  status->add_flag("--pretty", *pretty, "indent the JSON");
  choices(status->add_option("--format", *format,
                             "text (the default), json, waybar (one JSON line: text, tooltip, class, percentage) or "
                             "i3blocks (one line of text, also for polybar)")
              ->type_name("FORMAT"),
          {"text", "json", "waybar", "i3blocks"});
  status->add_flag("--follow", *follow,
                   "with --format json, waybar or i3blocks: print a line at once and another whenever the status "
                   "changes, until the mixer stops (exit 1)");
  status->footer("Asks the mixer over its control socket ($XDG_RUNTIME_DIR/quorel/control). Exit status 1 when no "
                 "mixer is running.\n\n"
                 "Status bars: the waybar and i3blocks lines name the front application (the one that last started "
                 "playing) with its volume or \"muted\", then \"sleep N min\" and \"quiet\" while those are on; "
                 "waybar's classes are muted, sleep, quiet, idle (nothing in front) and disconnected. With --follow "
                 "the mixer pushes each change (no polling). See the README for waybar, polybar and i3blocks.");
  status->callback([json, pretty, format, follow, &context] {
    // Must come before the --follow test, so that `--json --follow` is accepted. It also means
    // --json wins over any --format given with it.
    if (*json) *format = "json";
    if (*follow && *format == "text") {
      context.status = fail("mixer status", "--follow needs --format json, waybar or i3blocks", usage);
      return;
    }
    auto client = MixerClient::fromEnvironment();
    if (!client) {
      context.status = fail("mixer status", client.error());
      return;
    }
    if (*follow) {
      context.status = followStatus(*client, *format);
      return;
    }
    // ask() already turns an answer with "ok": false into an error, so past the next check only
    // the shape of "status" can still be wrong.
    auto value = client->ask(ControlProtocol::statusRequest());
    if (!value) {
      context.status = fail("mixer status", value.error().message);
      return;
    }
    auto read = readStatusAnswer(*value);
    if (!read) {
      context.status = fail("mixer status", "unexpected answer (" + read.error() + "): " + json::dump(*value));
      return;
    }
    if (*format == "json") {
      // The document goes out as the mixer sent it, not rebuilt from the typed status. --pretty
      // has an effect only here; the lines of --follow do not use it.
      printJSON(read->document, *pretty);
    } else if (*format == "text") {
      printStatus(read->status);
    } else if (*format == "i3blocks") {
      // full_text, then short_text: the volume alone.
      const StatusBar::Line line = StatusBar::line(read->status);
      // A percentage of 40 makes the second line "40%". followStatus prints only the first line,
      // since there each line stands for one change.
      std::cout << StatusBar::i3blocks(line) << '\n' << line.percentage << "%\n";
    } else {
      std::cout << statusLine(*read, *format) << '\n';
    }
  });
}

}  // namespace

namespace {

// Adds `quorel mixer token`. The token is not read from the configuration here: the running mixer
// is asked for it, and with --new the same request asks for a new one.
void addToken(CLI::App& mixer, Context& context) {
  auto* token = mixer.add_subcommand("token", "Print the remote interface's access token (--new: replace it)");
  auto renew = std::make_shared<bool>(false);
  token->add_flag("--new", *renew, "make a new token in place of the old one: clients with the old one get 401 at once");
  token->footer(
      "The token is kept in the configuration (remoteToken) and made when the remote switch is turned on without "
      "one, or by the first 'quorel mixer token'. Clients send it as 'Authorization: Bearer <token>'. Treat it like a password. Asks the running mixer; "
      "with none running: exit 1.");
  token->callback([renew, &context] {
    const std::string what = "mixer token";
    auto client = MixerClient::fromEnvironment();
    if (!client) {
      context.status = fail(what, client.error());
      return;
    }
    auto value = client->ask(ControlProtocol::tokenRequest(*renew));
    if (!value) {
      context.status = fail(what, value.error().message);
      return;
    }
    // contains() is tested first because operator[] on a JSON object that can be changed adds a
    // missing key as null, and the answer quoted in the error would then differ from the one
    // received.
    if (!value->contains("token") || !(*value)["token"].is_string()) {
      context.status = fail(what, "unexpected answer: " + json::dump(*value));
      return;
    }
    // The token goes out alone on its line and is flushed before any warning, so a script can read
    // it from standard output.
    std::cout << (*value)["token"].get<std::string>() << std::endl;
    if (value->contains("warning") && (*value)["warning"].is_string()) warn(what, (*value)["warning"].get<std::string>());
    // Only a literal true counts as on; a missing "remote" is treated as off. This is a warning
    // and not a failure: the token has been printed and context.status is left as it was.
    if (const auto remote = value->find("remote"); remote == value->end() || *remote != true) {
      auto paths = MixerPaths::fromEnvironment();
      // The path serves the hint only, so when it cannot be found the general form is shown
      // instead of an error.
      const std::string config = paths ? paths->config.string() : std::string("$XDG_CONFIG_HOME/quorel/config.json");
      warn(what, "the remote interface is off; turn it on with: quorel remote on (or \"remote\": true in " + config + ")");
    }
  });
}

}  // namespace

void addInstallCommand(CLI::App& mixer, Context& context);

// Builds the `mixer` command and hands it to the functions that add its action and subcommands.
// They keep references to it and to `context` in their callbacks, so both must outlive the
// parsing; `app` owns the command.
void addMixerCommands(CLI::App& app, Context& context) {
  auto* mixer = app.add_subcommand("mixer", "The live mixer on PipeWire: run it, ask it what it sees, install it");
  // Zero subcommands is allowed because the bare command runs the mixer; more than one in a single
  // call is refused.
  mixer->require_subcommand(0, 1);
  mixer->footer(
      "Without a subcommand the mixer runs in the foreground until Ctrl-C (SIGINT) or SIGTERM, logging one line per "
      "notable event to standard error. It owns $XDG_CONFIG_HOME/quorel/config.json (read again when edited), "
      "writes state.json into the shared container, and takes link commands on $XDG_RUNTIME_DIR/quorel/control "
      "(see 'quorel open'). One mixer runs per user. While the configuration's \"remote\" switch is on it serves the "
      "HTTP remote interface on 127.0.0.1:8471 (see --remote-address, --remote-port and 'quorel mixer token').");
  addRun(*mixer, context);
  addStatus(*mixer, context);
  addToken(*mixer, context);
  addInstallCommand(*mixer, context);
}

}  // namespace quorel::cli
