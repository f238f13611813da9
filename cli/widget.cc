// quorel widget render [--family F] [--format html|text|json] [--request placeholder|snapshot|timeline]
//                      [--preview] [--state FILE]
// quorel widget serve [--address A] [--port P] [--family F] [--state FILE]
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "cli/common.h"
#include "core/fs/file.h"
#include "core/json/json.h"
#include "widget/host.h"
#include "widget/html.h"
#include "widget/terminal.h"
#include "widget/view.h"

namespace quorel::cli {

namespace {

// The family names the host accepts in "?family=" (lower case, exactly), as an option's check
// that also turns the name into the enumeration's number.
CLI::Validator familyNames() {
  // CLI11 runs a transform before it converts the text, so replacing the name with the
  // enumeration's number lets the ordinary conversion to WidgetFamily succeed. An empty return
  // means accepted. A number typed by the user is refused, because only the names are compared.
  return CLI::Validator(
      [](std::string& text) -> std::string {
        std::vector<std::string_view> names;
        for (WidgetFamily family : MixerWidget::supportedFamilies) {
          if (familyName(family) == text) {
            text = std::to_string(static_cast<int>(family));
            return "";
          }
          // Collected on the way for the error message; the list is complete only when no family
          // matched, which is the only case that uses it.
          names.push_back(familyName(family));
        }
        return "expected " + alternatives(names) + ", got \"" + text + "\"";
      },
      "");
}

// The address to listen on: an IP address as it is; a name (such as "localhost") as its first
// IPv4 address, else its first IPv6 one. The error names the address and the reason.
std::expected<std::string, std::string> listenAddress(const std::string& address) {
  // The overloads taking an error code report failure through it instead of throwing. A literal IP
  // address returns here unchanged, without any name lookup.
  boost::system::error_code ec;
  boost::asio::ip::make_address(address, ec);
  if (!ec) return address;
  boost::asio::io_context io;
  boost::asio::ip::tcp::resolver resolver(io);
  const auto results = resolver.resolve(address, "", ec);
  // A lookup may also succeed with no entries; the message then leaves out the bracketed reason,
  // as there is no error to quote. Past this check at least one entry exists, so the choice below
  // is always set.
  if (ec || results.empty()) {
    return std::unexpected("cannot listen on " + address + ": not an IP address, and the name does not resolve" +
                           (ec ? " (" + ec.message() + ")" : std::string()));
  }
  std::optional<boost::asio::ip::address> chosen;
  for (const auto& entry : results) {
    const auto ip = entry.endpoint().address();
    if (!chosen || (ip.is_v4() && !chosen->is_v4())) chosen = ip;
  }
  return chosen->to_string();
}

// The state loader of `widget render`: the state file (FILE, or the container's state.json) read
// with the same bounded reader as the host's, or standard input for "-". No state when it gives
// none; a warning says why, unless the container's file is simply missing.
Provider::Loader loaderFor(const std::string& what, const std::string& stateFile) {
  // Both strings are captured by value because the loader is called after this function has
  // returned.
  return [what, stateFile]() -> std::optional<PublicState> {
    if (stateFile == "-") {
      auto bytes = fs::readAtMost(STDIN_FILENO, PublicState::maxFileBytes);
      if (!bytes) {
        // The shift turns bytes into whole MiB: 1048576 >> 20 is 1. Only the size error gets this
        // wording; other errors use the system's message.
        warn(what, "standard input: " + (bytes.error() == fs::FileError::tooLarge
                                             ? "larger than " + std::to_string(PublicState::maxFileBytes >> 20) + " MiB"
                                             : bytes.error().message()));
        return std::nullopt;
      }
      auto state = PublicState::decode(*bytes);
      if (!state) warn(what, "standard input: " + state.error().message());
      return state ? std::optional(std::move(*state)) : std::nullopt;
    }
    std::optional<std::filesystem::path> file;
    // A file named on the command line wins over the container. With neither there is nothing to
    // read, and the loader gives no state without a warning.
    if (!stateFile.empty()) file = stateFile;
    else if (auto container = containerDirectory()) file = *container / PublicState::fileName;
    if (!file) return std::nullopt;
    auto state = readPublicState(*file);
    if (!state) {
      // A missing file is worth a warning only if the user named it; a container without a state
      // file is an ordinary situation. Every other kind of error is reported in both cases.
      if (state.error().kind != StateFileError::Kind::missing || !stateFile.empty()) {
        warn(what, file->string() + ": " + state.error().reason);
      }
      return std::nullopt;
    }
    return std::move(*state);
  };
}

void addRender(CLI::App& area, Context& context) {
  struct Options {
    WidgetFamily family = WidgetFamily::medium;
    std::string format = "html";
    std::string request = "timeline";
    bool preview = false;
    std::string state;
  };
  // Shared with the callback, which runs during parsing, after this function's locals are gone;
  // the options write straight into this struct.
  auto options = std::make_shared<Options>();
  auto* render = area.add_subcommand("render", "Render one widget entry to standard output");
  // The field's initial value, medium, stays when the option is absent, because the name-to-number
  // transform runs only on text that was given.
  completeWith(render->add_option("--family", options->family, "widget size: small, medium or large (default medium)")
                   ->type_name("SIZE")
                   ->transform(familyNames()),
               {"small", "medium", "large"});
  render->add_option("--format", options->format, "html (a self-contained page), text (for terminals) or json "
                                                   "(the view model); default html")
      ->type_name("FORMAT");
  choices(render->get_option("--format"), {"html", "text", "json"});
  render->add_option("--request", options->request,
                     "what the host asks the provider for: placeholder (the sample), snapshot (the state, "
                     "else the sample) or timeline (the state, else the open-the-mixer message); default timeline")
      ->type_name("REQUEST");
  choices(render->get_option("--request"), {"placeholder", "snapshot", "timeline"});
  render->add_flag("--preview", options->preview, "ask as a preview (gallery): a snapshot then shows the sample");
  render->add_option("--state", options->state,
                     "read this state file (or - for standard input) in place of the container's state.json")
      ->type_name("FILE");
  render->footer(
      "The state file is read from $XDG_DATA_HOME/" + std::string(appGroupIdentifier) +
      "/state.json (or ~/.local/share/...). A file that cannot be read or decoded, is not a regular "
      "file or is larger than 1 MiB counts as no state, with a warning on standard error. Text output "
      "has colours and clickable links when standard output is a terminal, unless NO_COLOR is set or "
      "TERM is dumb.");
  render->callback([options, &context] {
    // The provider gets its clock and its state source as functions, so it needs no knowledge of
    // files or standard input. A load that fails yields no state and a warning, not a failed
    // command: an entry is still rendered and the exit status is left alone.
    const Provider provider({[] { return std::chrono::system_clock::now(); }},
                            loaderFor("widget render", options->state));
    const Provider::Context in{.isPreview = options->preview};
    Entry entry;
    // Each request kind ends in one entry. A timeline may hold several, and only its first is
    // rendered, so this relies on the provider returning at least one.
    if (options->request == "placeholder") entry = provider.placeholder(in);
    else if (options->request == "snapshot") entry = provider.snapshot(in);
    else entry = provider.timeline(in).entries.front();
    const MixerWidgetView view{options->family, std::move(entry)};
    if (options->format == "json") {
      printJSON(toJSON(view), false);
    } else if (options->format == "text") {
      // Styling depends on standard output itself being a terminal, so piped text is judged
      // separately from the user's environment. An unset variable arrives as a null pointer.
      const bool styled = styledText(isatty(STDOUT_FILENO) == 1, std::getenv("NO_COLOR"), std::getenv("TERM"));
      std::cout << renderText(view, {.terminal = styled});
    } else {
      std::cout << renderHTML(view);
    }
    // Output is buffered, so a full disk or a closed pipe may show only at the flush. Testing the
    // stream before it could report success for output that was never written.
    std::cout.flush();
    if (!std::cout) context.status = fail("widget render", "cannot write to standard output");
  });
}

void addServe(CLI::App& area, Context& context) {
  struct Options {
    Host::Options host;
    std::string state;
  };
  // The host's own options struct is filled directly by the parser, so its defaults apply to
  // whatever the command line leaves out.
  auto options = std::make_shared<Options>();
  auto* serve = area.add_subcommand("serve", "Serve the widget as web pages on this machine (the widget host)");
  serve->add_option("--address", options->host.address,
                    "IP address or host name to listen on (default 127.0.0.1; a name such as localhost listens on "
                    "its first IPv4 address; the pages show your own mixer state, so an address other than "
                    "loopback is shown a warning)")
      ->type_name("ADDRESS");
  serve->add_option("--port", options->host.port,
                    "TCP port, 0 to 65535 (default " + std::to_string(Host::defaultPort) + "; 0 picks a free one)")
      ->type_name("PORT")
      ->check(integerIn(0, 65535));
  completeWith(serve->add_option("--family", options->host.family,
                                  "default widget size: small, medium or large (default medium)")
                   ->type_name("SIZE")
                   ->transform(familyNames()),
               {"small", "medium", "large"});
  serve->add_option("--state", options->state, "show and follow this state file in place of the container's state.json")
      ->type_name("FILE");
  // The help text takes its figures from the host's constants, so changing a limit updates the
  // footer too. The divisions are on integers and drop any remainder: 1536 bytes would be shown as
  // 1 KiB.
  const Host::Limits limits = Host::defaultLimits;
  serve->footer(
      "Routes (GET or HEAD): / the current timeline entry, which follows the state file as it changes "
      "(and reloads itself when the timeline expires), /snapshot?family=F&preview=1|0, "
      "/placeholder?family=F, /gallery (the preview in all three sizes); ?family= picks the size. "
      "Only requests whose Host names this host (its address, localhost or [::1], with its port) are "
      "answered. Limits: requests up to " + std::to_string(limits.maxRequestBytes / 1024) +
      " KiB (larger: 400), " + std::to_string(limits.requestTimeout.count() / 1000) +
      " s to send a request or to stay idle (then the connection is closed), connections at once as the "
      "file descriptor limit allows (at most " + std::to_string(Host::maxAutoConnections) +
      "; when all are taken, the longest idle one is closed), " + std::to_string(limits.maxWatchers) +
      " live pages. A state file that cannot be read for another reason than being missing gives 503 "
      "with the reason. One I/O thread per core (at most " + std::to_string(Host::maxAutoThreads) +
      "). Stops on Ctrl-C (SIGINT) or SIGTERM.");
  serve->callback([options, &context] {
    // The name is resolved before the host is opened, so a bad address ends the command with its
    // own message and no listener is created.
    const auto address = listenAddress(options->host.address);
    if (!address) {
      context.status = fail("widget serve", address.error());
      return;
    }
    // A copy, so that the shared options keep the address as typed. The warning below compares it
    // with the resolved one after the copy has been moved into the host.
    Host::Options hostOptions = options->host;
    hostOptions.address = *address;
    // The same order as for rendering: the named file, else the container's. If there is no
    // container directory either, the field keeps its default.
    if (!options->state.empty()) {
      hostOptions.stateFile = options->state;
    } else if (auto container = containerDirectory()) {
      hostOptions.stateFile = *container / PublicState::fileName;
    }
    hostOptions.warn = [](const std::string& why) { warn("widget serve", why); };
    auto host = Host::open(std::move(hostOptions));
    if (!host) {
      context.status = fail("widget serve", host.error());
      return;
    }
    // Asked of the opened host and only a warning: serving goes on. When a name was given, the
    // message shows it with the resolved address in brackets; a literal address is shown once.
    if (!(*host)->isLoopback()) {
      warn("widget serve", "listening on " + options->host.address + (*address != options->host.address ? " (" + *address + ")" : "") +
                               ", which is not a loopback address: other machines can see your mixer's state");
    }
    (*host)->run(true, [&host] {
      // Runs from inside the host's run call, so capturing the local by reference is fine. Ending
      // with a flush lets a program reading through a pipe see the URL while the host is still
      // running. The gallery link is formed by appending to the URL, which therefore has to end in
      // a slash.
      std::cout << "Quorel widget host: " << (*host)->url() << "  (gallery: " << (*host)->url() << "gallery)"
                << std::endl;
    });
    // Reached only once the run call has returned; the exit status is left as it was, so a normal
    // stop is not reported as a failure.
    std::cout << "Quorel widget host: stopped" << std::endl;
  });
}

}  // namespace

void addWidgetCommands(CLI::App& app, Context& context) {
  auto* area = app.add_subcommand("widget", "The desktop widget: render it, or serve it to a browser");
  // Exactly one of the subcommands must follow, so the bare area name is a usage error and not a
  // silent success.
  area->require_subcommand(1);
  addRender(*area, context);
  addServe(*area, context);
}

}  // namespace quorel::cli
