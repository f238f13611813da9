// quorel mixer                  the live mixer, in the foreground
// quorel mixer status [--json]  what the running mixer sees
// quorel mixer install [--user] the link handler and the systemd user units
#include <unistd.h>

#include <iostream>

#include "cli/common.h"
#include "core/json/json.h"
#include "mixer/control/client.h"
#include "mixer/control/protocol.h"
#include "mixer/paths.h"
#include "mixer/pipewire/pipewire_server.h"
#include "mixer/service.h"

namespace quorel::cli {

namespace {

// One line on standard error, written at once (the sound server's thread logs too).
void logLine(std::string_view line) {
  std::string out = "quorel: mixer: ";
  out.append(line);
  out += '\n';
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, out.data(), out.size());
}

void addRun(CLI::App& mixer, Context& context) {
  mixer.callback([&mixer, &context] {
    if (!mixer.get_subcommands().empty()) return;
    auto paths = MixerPaths::fromEnvironment();
    if (!paths) {
      context.status = fail("mixer", paths.error());
      return;
    }
    MixerService::Options options;
    options.paths = *paths;
    options.log = logLine;
    auto service = MixerService::open(std::move(options), makePipeWireServer);
    if (!service) {
      context.status = fail("mixer", service.error());
      return;
    }
    logLine("running; control socket " + paths->socket().string() + ", state " + paths->stateFile.string() +
            ", configuration " + paths->config.string());
    (*service)->run(true);
    logLine("stopped");
  });
}

// ---- status ----

std::string onOff(const json::Value& v, std::string_view key, std::string_view yes) {
  return v.value(std::string(key), false) ? std::string(yes) : std::string();
}

void printDevices(const json::Value& list) {
  if (list.empty()) std::cout << "  (none)\n";
  for (const auto& d : list) {
    if (d.value("own", false)) continue;  // processing sinks show under their application
    std::cout << "  " << (d.value("default", false) ? "* " : "  ") << d.value("description", "") << " ("
              << d.value("name", "") << ", id " << d.value("id", 0) << ")";
    if (d.contains("volume")) std::cout << "  volume " << d["volume"].get<std::int64_t>() << "%";
    if (d.value("muted", false)) std::cout << ", muted";
    std::cout << '\n';
    if (d.contains("headphone")) std::cout << "      headphone correction: " << d["headphone"].value("text", "") << '\n';
  }
}

void printStatus(const json::Value& s) {
  std::cout << "Quorel mixer: " << (s.value("connected", false) ? "connected to the sound server" : "waiting for the sound server")
            << '\n';
  if (s.contains("configProblem")) std::cout << "Configuration: " << s["configProblem"].get<std::string>() << '\n';
  std::cout << "Applications";
  if (s.contains("front")) std::cout << " (front: " << s["front"].get<std::string>() << ")";
  std::cout << ":\n";
  if (s["applications"].empty()) std::cout << "  (none)\n";
  for (const auto& a : s["applications"]) {
    std::cout << "  " << a.value("name", "") << " (" << a.value("id", "") << ")  volume " << a.value("volume", 0) << "%";
    if (a.value("effectiveVolume", 0) != a.value("volume", 0)) std::cout << " (now " << a.value("effectiveVolume", 0) << "%)";
    std::cout << onOff(a, "muted", ", muted") << onOff(a, "playing", ", playing");
    if (a.contains("output")) std::cout << ", output " << a["output"].get<std::string>();
    std::cout << '\n';
    if (a.contains("processing")) {
      const auto& p = a["processing"];
      std::cout << "      processed by " << p.value("sink", "");
      if (p.contains("problem")) std::cout << ": not working (" << p["problem"].get<std::string>() << "), plays unprocessed";
      else if (!p.value("ready", false)) std::cout << " (starting)";
      std::cout << '\n';
    }
    for (const auto& st : a["streams"]) {
      std::cout << "      stream " << st.value("id", 0);
      if (st.contains("media")) std::cout << " \"" << st["media"].get<std::string>() << "\"";
      std::cout << (st.value("running", false) ? " running" : " paused");
      if (st.contains("channels")) {
        std::cout << ", " << st["channels"].get<std::size_t>() << " channels, " << st["volume"].get<std::int64_t>() << "%"
                  << onOff(st, "muted", ", muted");
      }
      if (st.contains("target")) std::cout << ", moved to " << st["target"].get<std::string>();
      std::cout << '\n';
    }
  }
  std::cout << "Outputs:\n";
  printDevices(s["outputs"]);
  std::cout << "Inputs:\n";
  printDevices(s["inputs"]);
  if (s.contains("calls")) {
    std::cout << "In a call (others ducked):";
    for (const auto& c : s["calls"]) std::cout << ' ' << c.get<std::string>();
    std::cout << '\n';
  }
  if (s.contains("sleep")) {
    std::cout << "Sleep timer: " << s["sleep"].value("minutesLeft", 0) << " min left (ends "
              << s["sleep"].value("end", "") << ")\n";
  } else {
    std::cout << "Sleep timer: off\n";
  }
  const auto& q = s["quiet"];
  std::cout << "Quiet hours: " << (q.value("active", false) ? "on" : "off");
  if (q.contains("forced")) std::cout << " (forced)";
  std::cout << "; schedule " << q.value("schedule", "") << ", cap " << q.value("cap", 0) << "%\n";
  std::cout << "Profiles:";
  if (s["profiles"].empty()) std::cout << " (none)";
  for (const auto& p : s["profiles"]) {
    const std::string name = p.get<std::string>();
    std::cout << ' ' << name << (s.value("activeProfile", "") == name ? " (active)" : "");
  }
  std::cout << '\n';
  if (s.contains("files")) {
    std::cout << "Files: configuration " << s["files"].value("config", "") << ", state " << s["files"].value("state", "")
              << ", socket " << s["files"].value("socket", "") << '\n';
  }
}

}  // namespace

// The message for a mixer that does not answer.
std::string notRunningMessage(const std::filesystem::path& socket) {
  return "no mixer is running (nothing answers on " + socket.string() +
         "); start it with 'quorel mixer' or 'systemctl --user start quorel-mixer'";
}

namespace {

void addStatus(CLI::App& mixer, Context& context) {
  auto* status = mixer.add_subcommand("status", "Show what the running mixer sees: applications with their streams, "
                                                "devices, defaults, timers");
  auto json = std::make_shared<bool>(false);
  auto pretty = std::make_shared<bool>(false);
  status->add_flag("--json", *json, "print the status as one JSON document");
  status->add_flag("--pretty", *pretty, "indent the JSON");
  status->footer("Asks the mixer over its control socket ($XDG_RUNTIME_DIR/quorel/control). Exit status 1 when no "
                 "mixer is running.");
  status->callback([json, pretty, &context] {
    auto runtime = MixerPaths::runtimeFromEnvironment();
    if (!runtime) {
      context.status = fail("mixer status", runtime.error());
      return;
    }
    const auto socket = *runtime / "control";
    auto answer = controlRequest(socket, ControlProtocol::statusRequest());
    if (!answer) {
      context.status = fail("mixer status", answer.error().kind == ControlError::Kind::notRunning
                                                ? notRunningMessage(socket)
                                                : answer.error().message);
      return;
    }
    auto value = json::parse(*answer);
    if (!value || !value->is_object() || !value->value("ok", false) || !value->contains("status")) {
      context.status = fail("mixer status", "unexpected answer: " + *answer);
      return;
    }
    if (*json) {
      printJSON((*value)["status"], *pretty);
    } else {
      printStatus((*value)["status"]);
    }
  });
}

}  // namespace

void addInstallCommand(CLI::App& mixer, Context& context);

void addMixerCommands(CLI::App& app, Context& context) {
  auto* mixer = app.add_subcommand("mixer", "The live mixer on PipeWire: run it, ask it what it sees, install it");
  mixer->require_subcommand(0, 1);
  mixer->footer(
      "Without a subcommand the mixer runs in the foreground until Ctrl-C (SIGINT) or SIGTERM, logging one line per "
      "notable event to standard error. It owns $XDG_CONFIG_HOME/quorel/config.json (read again when edited), "
      "writes state.json into the shared container, and takes link commands on $XDG_RUNTIME_DIR/quorel/control "
      "(see 'quorel open'). One mixer runs per user.");
  addRun(*mixer, context);
  addStatus(*mixer, context);
  addInstallCommand(*mixer, context);
}

}  // namespace quorel::cli
