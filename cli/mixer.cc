// quorel mixer                  the live mixer, in the foreground
// quorel mixer status [--json]  what the running mixer sees
// quorel mixer install [--user] the link handler and the systemd user units
#include <unistd.h>

#include <iostream>

#include <boost/asio/ip/address.hpp>

#include "cli/common.h"
#include "cli/mixer_client.h"
#include "core/json/json.h"
#include "core/text/text.h"
#include "mixer/control/protocol.h"
#include "mixer/paths.h"
#include "mixer/remote/listener.h"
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
    if (!mixer.get_subcommands().empty()) return;
    auto paths = MixerPaths::fromEnvironment();
    if (!paths) {
      context.status = fail("mixer", paths.error());
      return;
    }
    MixerService::Options options;
    options.paths = *paths;
    options.log = logLine;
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
    logLine("stopped");
  });
}

// ---- status ----

std::string onOff(const json::Value& v, std::string_view key, std::string_view yes) {
  return v.value(std::string(key), false) ? std::string(yes) : std::string();
}

// A text from another program or a web page, safe to print on a terminal line.
std::string shown(std::string_view text) { return text::withoutBidiControls(text::printable(text)); }

void printTabs(const json::Value& s) {
  if (!s.contains("browsers")) return;
  const json::Value& browsers = s["browsers"];
  std::cout << "Browser tabs playing sound";
  if (browsers.empty()) std::cout << ": none (no browser bridge is connected)";
  std::cout << '\n';
  for (const auto& b : browsers) {
    std::cout << "  " << b.value("browser", "") << " (" << b.value("tabCount", 0) << " tabs)";
    if (b["tabs"].empty()) std::cout << ": none playing";
    std::cout << '\n';
    for (const auto& t : b["tabs"]) {
      std::cout << "      tab " << t.value("id", 0) << " \"" << text::fittedToWidth(shown(t.value("title", "")), 60) << "\"";
      if (!t.value("site", "").empty()) std::cout << " (" << shown(t.value("site", "")) << ")";
      std::cout << "  volume " << t.value("volume", 100) << "%" << onOff(t, "muted", ", muted")
                << onOff(t, "boosted", ", boosted") << '\n';
    }
  }
}

void printDevices(const json::Value& list, bool sinks) {
  if (list.empty()) std::cout << "  (none)\n";
  for (const auto& d : list) {
    if (d.value("own", false)) continue;  // processing sinks show under their application
    std::cout << "  " << (d.value("default", false) ? "* " : "  ") << shown(d.value("description", "")) << " ("
              << shown(d.value("name", "")) << ", id " << d.value("id", 0) << ")";
    if (d.contains("volume")) std::cout << "  volume " << d["volume"].get<std::int64_t>() << "%";
    if (d.value("muted", false)) std::cout << ", muted";
    std::cout << '\n';
    if (d.contains("headphone")) {
      std::cout << "      headphone correction: " << shown(d["headphone"].value("text", "")) << '\n';
    } else if (sinks) {
      std::cout << "      headphone correction: none (no device rule names a model, and its name names none)\n";
    }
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
    std::cout << "  " << shown(a.value("name", "")) << " (" << shown(a.value("id", "")) << ")  volume " << a.value("volume", 0) << "%";
    if (a.value("effectiveVolume", 0) != a.value("volume", 0)) std::cout << " (now " << a.value("effectiveVolume", 0) << "%)";
    std::cout << onOff(a, "muted", ", muted") << onOff(a, "playing", ", playing");
    if (a.contains("output")) std::cout << ", output " << a["output"].get<std::string>();
    std::cout << '\n';
    if (a.contains("processing")) {
      const auto& p = a["processing"];
      std::cout << "      processed by " << p.value("sink", "");
      if (p.contains("problem")) std::cout << ": not working (" << shown(p["problem"].get<std::string>()) << "), plays unprocessed";
      else if (!p.value("ready", false)) std::cout << " (starting)";
      std::cout << '\n';
    }
    for (const auto& st : a["streams"]) {
      std::cout << "      stream " << st.value("id", 0);
      if (st.contains("media")) std::cout << " \"" << shown(st["media"].get<std::string>()) << "\"";
      std::cout << (st.value("running", false) ? " running" : " paused");
      if (st.contains("channels")) {
        std::cout << ", " << st["channels"].get<std::size_t>() << " channels, " << st["volume"].get<std::int64_t>() << "%"
                  << onOff(st, "muted", ", muted");
      }
      if (st.contains("target")) std::cout << ", moved to " << st["target"].get<std::string>();
      std::cout << '\n';
    }
  }
  printTabs(s);
  std::cout << "Outputs:\n";
  printDevices(s["outputs"], true);
  std::cout << "Inputs:\n";
  printDevices(s["inputs"], false);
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
    auto client = MixerClient::fromEnvironment();
    if (!client) {
      context.status = fail("mixer status", client.error());
      return;
    }
    auto value = client->ask(ControlProtocol::statusRequest());
    if (!value) {
      context.status = fail("mixer status", value.error().message);
      return;
    }
    if (!value->contains("status")) {
      context.status = fail("mixer status", "unexpected answer: " + json::dump(*value));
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

namespace {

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
    if (!value->contains("token") || !(*value)["token"].is_string()) {
      context.status = fail(what, "unexpected answer: " + json::dump(*value));
      return;
    }
    std::cout << (*value)["token"].get<std::string>() << std::endl;
    if (value->contains("warning") && (*value)["warning"].is_string()) warn(what, (*value)["warning"].get<std::string>());
    if (!value->value("remote", false)) {
      warn(what, "the remote interface is off; turn it on with \"remote\": true in the configuration");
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
      "(see 'quorel open'). One mixer runs per user. While the configuration's \"remote\" switch is on it serves the "
      "HTTP remote interface on 127.0.0.1:8471 (see --remote-address, --remote-port and 'quorel mixer token').");
  addRun(*mixer, context);
  addStatus(*mixer, context);
  addToken(*mixer, context);
  addInstallCommand(*mixer, context);
}

}  // namespace quorel::cli
