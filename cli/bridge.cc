// quorel bridge manifest chromium|firefox --executable PATH [--extension-id ID]… [--install]
#include <csignal>
#include <expected>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "cli/common.h"
#include "cli/mixer_client.h"
#include "core/browser/native_hosts.h"
#include "core/fs/file.h"
#include "mixer/bridge/host.h"
#include "mixer/control/protocol.h"

namespace quorel::cli {

namespace {

namespace stdfs = std::filesystem;
using NativeHosts::Dialect;

// Filled in by the argument parser and then handed to manifestCommand. An empty `executable`
// stands for the installed host beside this tool. `extensionIDs` gets values from the chromium
// command alone; under firefox it stays empty.
struct ManifestOptions {
  std::string executable;
  std::vector<std::string> extensionIDs;
  bool install = false;
};

// Why `path` cannot be a host executable (message and exit status), or nothing when it can: the
// browsers start the host by this path from any working folder, so it must be absolute and name an
// executable file.
std::optional<std::pair<std::string, int>> refusal(const std::string& path) {
  // The empty test comes first because front() needs at least one character. A relative path such
  // as "bin/host" is a command-line mistake and gives 2; the file system checks below give 1.
  if (path.empty() || path.front() != '/') return {{"the executable path must be absolute: '" + path + "'", usage}};
  std::error_code error;
  // status() follows symbolic links, so a link to a regular file is accepted. The not_found test
  // comes before the one on `error` so that a missing file gets its own message, whether or not
  // the error code is set as well.
  const auto status = stdfs::status(path, error);
  if (status.type() == stdfs::file_type::not_found) return {{"no such file: " + path, noResult}};
  if (error) return {{"cannot use " + path + ": " + error.message(), noResult}};
  if (status.type() != stdfs::file_type::regular) return {{"not a regular file: " + path, noResult}};
  // This has to follow the regular-file test: a folder with its search permission set would pass
  // access() with X_OK too.
  if (::access(path.c_str(), X_OK) != 0) return {{"not executable: " + path, noResult}};
  return std::nullopt;
}

// Writes the same manifest for each browser whose data folder already exists, and never creates
// that data folder itself. A failure for one browser does not stop the others, but it stays in the
// result: with two browsers set up and one write failing, the other manifest is still written and
// the command returns 1.
int install(Dialect dialect, const std::string& bytes, const std::string& what) {
  const auto places = NativeHosts::manifestPlaces(dialect, std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
  if (places.empty()) return fail(what, "no home folder to install into: HOME is not set to an absolute path");
  int status = success;
  bool found = false;
  std::string looked;
  for (const auto& place : places) {
    // Collected before the folder is tested, so that the message for "nothing set up" can name all
    // the places tried.
    looked += (looked.empty() ? "" : ", ") + place.dataFolder.string();
    std::error_code error;
    // The overload with an error code does not throw; a data folder that cannot be examined is
    // passed over like one that is not there.
    if (!stdfs::is_directory(place.dataFolder, error)) continue;
    // Set before any writing, so a browser that is present but cannot be written to is reported
    // for that reason and not also as "not set up".
    found = true;
    const auto folder = place.manifestFile.parent_path();
    // The host folder inside the data folder may be missing on a first install. One that already
    // exists is not an error here.
    stdfs::create_directories(folder, error);
    if (error) {
      status = fail(what, "cannot create " + folder.string() + ": " + error.message());
      continue;
    }
    if (auto written = fs::writeFileAtomically(place.manifestFile, bytes, 0644); !written) {
      status = fail(what, "cannot write " + place.manifestFile.string() + ": " + written.error().message());
      continue;
    }
    std::cout << "wrote " << place.manifestFile.string() << " (" << place.browser << ")\n";
  }
  // Having nowhere to write counts as a failure, so a script that runs --install can tell from the
  // exit status that no manifest was written.
  if (!found) {
    const std::string none =
        dialect == Dialect::firefox ? "Firefox is not set up" : "no Chromium-family browser is set up";
    return fail(what, none + " for this user (looked for " + looked + ")");
  }
  return status;
}

// Where `cmake --install` puts the bridge host's script, relative to the install prefix (the
// tool itself is <prefix>/bin/quorel).
constexpr std::string_view installedHost = "lib/quorel/quorel-bridge";

// The installed bridge host beside this quorel executable, or why there is none.
std::expected<std::string, std::string> installedHostPath() {
  std::error_code ec;
  // The link leads to the running binary itself, so the result does not depend on the working
  // folder, on PATH or on a symbolic link used to start the tool.
  const auto self = stdfs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find this executable: " + ec.message());
  // Dropping the file name and then "bin" leaves the prefix: /opt/q/bin/quorel gives /opt/q, and
  // so /opt/q/lib/quorel/quorel-bridge.
  const std::string path = (self.parent_path().parent_path() / installedHost).lexically_normal().string();
  // The derived path passes the same checks as one given by hand. Only the message is kept;
  // manifestCommand reports it with the default status 1.
  if (auto refused = refusal(path)) {
    return std::unexpected("no installed bridge host beside this quorel (" + refused->first +
                           "); install Quorel with 'cmake --install', or give --executable");
  }
  return path;
}

// Settles the executable, checks the identifiers, builds the manifest text and only then prints or
// installs it, so a bad argument ends the command before anything is written. `options` is a copy
// because the default executable is filled into it.
int manifestCommand(Dialect dialect, ManifestOptions options) {
  const std::string what =
      std::string("bridge manifest ") + (dialect == Dialect::firefox ? "firefox" : "chromium");
  if (options.executable.empty()) {
    auto installed = installedHostPath();
    if (!installed) return fail(what, installed.error());
    options.executable = std::move(*installed);
  } else if (auto refused = refusal(options.executable)) {
    return fail(what, refused->first, refused->second);
  }
  // One malformed identifier rejects the whole command. For firefox the list is empty and the loop
  // does nothing.
  for (const std::string& id : options.extensionIDs) {
    if (!NativeHosts::validChromiumExtensionID(id)) {
      return fail(what, "--extension-id '" + id + "': an extension identifier is 32 letters a to p", usage);
    }
  }

  std::string bytes;
  if (dialect == Dialect::firefox) {
    bytes = NativeHosts::firefoxManifest(options.executable);
  } else {
    auto ids = options.extensionIDs;
    // Identifiers from the command line replace the built-in ones and are not added to them: with
    // one --extension-id, the manifest is built from that one alone.
    if (ids.empty()) ids.assign(NativeHosts::chromiumExtensionIDs.begin(), NativeHosts::chromiumExtensionIDs.end());
    // An empty list is only a warning; the manifest is still built and printed or installed.
    if (ids.empty()) warn(what, "no extension identifier given (--extension-id) or built in: no extension may connect");
    bytes = NativeHosts::manifest(options.executable, ids);
  }
  // An empty text is how the manifest builders' failure shows up here, and it must be caught
  // before install could write an empty file.
  if (bytes.empty()) return fail(what, "the executable path or an extension identifier is not valid UTF-8");

  if (!options.install) {
    std::cout << bytes << '\n';
    return success;
  }
  return install(dialect, bytes, what);
}

// The options both dialects share. The parser keeps references into `options` and writes through
// them later, so the object must outlive this call and last until parsing is done.
void addManifestOptions(CLI::App* command, ManifestOptions& options) {
  command
      ->add_option("--executable", options.executable,
                   "absolute path of the bridge host program (default: the installed host beside this quorel, "
                   "<prefix>/" + std::string(installedHost) + ", which runs 'quorel bridge host')")
      ->type_name("PATH");
  command->add_flag("--install", options.install,
                    "write the manifest as " + std::string(NativeHosts::name) +
                        ".json into the host folder of every such browser set up for this user, "
                        "and list the files written");
}

void addHostCommand(CLI::App& area, Context& context) {
  // Parsing happens after this function has returned, so the string lives on the heap, and the
  // callback's copy of the pointer keeps it alive.
  auto browser = std::make_shared<std::string>();
  auto* host = area.add_subcommand("host", "The native-messaging host that browsers start for the Quorel extension");
  host->add_option("--browser", *browser,
                   "the name the mixer lists the tabs under (default: the command name of the program that "
                   "started the host, such as firefox-esr or chrome)")
      ->type_name("NAME");
  // Browsers add arguments of their own (Chromium the extension's origin, Firefox the manifest's
  // path and the add-on's identifier): accepted and not used.
  host->allow_extras();
  host->footer(
      "Reads native-messaging frames from standard input, hands each tab report to the running mixer over its "
      "control socket ($XDG_RUNTIME_DIR/quorel/control) and writes the tab commands the mixer sends back as frames "
      "to standard output; messages go to standard error. With no mixer running it keeps the latest report and "
      "tries again. Ends when the browser closes standard input (exit 0) or sends a frame it cannot follow "
      "(over 64 MiB, or cut off: exit 1). Browsers start it through the manifest that 'quorel bridge manifest "
      "--install' writes.");
  host->callback([browser, &context] {
    const std::string what = "bridge host";
    // Empty means that the option was not given, and the name is then taken from the parent
    // process below. A given name is checked before the mixer client is set up, so a bad one gives
    // 2 whatever state the mixer is in.
    if (!browser->empty() && !ControlProtocol::validBrowserName(*browser)) {
      context.status = fail(what, "--browser '" + *browser + "': a browser name is 1 to 64 letters, digits, "
                                  "spaces, '.', '-' or '_'", usage);
      return;
    }
    auto client = MixerClient::fromEnvironment();
    if (!client) {
      context.status = fail(what, client.error());
      return;
    }
    // A browser that goes away closes the pipes: writing then fails with EPIPE instead of a signal.
    std::signal(SIGPIPE, SIG_IGN);
    BridgeHostOptions options;
    options.socket = client->socket();
    options.browser = browser->empty() ? parentBrowserName() : *browser;
    // Messages go to standard error because standard output carries the frames. The line is put
    // together first and passed to a single write(), so its prefix, text and newline are handed
    // over together; a failed write is ignored, as there is nowhere else to report it.
    options.log = [what](std::string_view line) {
      std::string out = "quorel: " + what + ": ";
      out.append(line);
      out += '\n';
      [[maybe_unused]] auto written = ::write(STDERR_FILENO, out.data(), out.size());
    };
    // The host does its work inside this call, and its result becomes the exit status of the
    // command.
    context.status = runBridgeHost(options);
  });
}

}  // namespace

// Builds the command tree: bridge host, bridge manifest chromium and bridge manifest firefox. The
// callbacks keep a reference to `context`, which must therefore outlive parsing.
void addBridgeCommands(CLI::App& app, Context& context) {
  auto* area = app.add_subcommand("bridge", "The browser-tab bridge: the native-messaging host and its manifests");
  // Makes a bare "quorel bridge" a parse error, which reportUsageError turns into a list of the
  // verbs.
  area->require_subcommand(1);
  addHostCommand(*area, context);
  auto* manifest = area->add_subcommand(
      "manifest", "Print or install the manifest that lets browsers start the bridge host (" +
                      std::string(NativeHosts::name) + ")");
  manifest->require_subcommand(1);
  manifest->footer(
      "The path must be absolute and name an executable file (a relative path or an extension identifier that is "
      "not 32 letters a to p: exit status 2; a missing or unusable file: 1).");

  // Each dialect has its own options object. It is shared with the callback, which keeps it alive
  // after this function returns.
  auto chromiumOptions = std::make_shared<ManifestOptions>();
  auto* chromium = manifest->add_subcommand(
      "chromium", "The manifest for Chrome, Chromium, Edge, Brave, Vivaldi and Opera (allowed_origins)");
  addManifestOptions(chromium, *chromiumOptions);
  chromium
      ->add_option("--extension-id", chromiumOptions->extensionIDs,
                   "identifier of an extension allowed to connect (repeatable; default: the build's "
                   "QUOREL_CHROMIUM_EXTENSION_IDS)")
      ->type_name("ID");
  chromium->footer(
      "--install writes into <folder>/NativeMessagingHosts of each browser whose folder exists under "
      "$XDG_CONFIG_HOME (default ~/.config): google-chrome, google-chrome-beta, google-chrome-unstable, "
      "chromium, microsoft-edge, BraveSoftware/Brave-Browser, vivaldi, opera.");
  chromium->callback([chromiumOptions, &context] { context.status = manifestCommand(Dialect::chromium, *chromiumOptions); });

  // No --extension-id is added here, so giving one to the firefox command is a usage error.
  auto firefoxOptions = std::make_shared<ManifestOptions>();
  auto* firefox = manifest->add_subcommand(
      "firefox", "The manifest for Firefox (allowed_extensions: " + std::string(NativeHosts::firefoxID) + ")");
  addManifestOptions(firefox, *firefoxOptions);
  firefox->footer("--install writes into ~/.mozilla/native-messaging-hosts when ~/.mozilla exists.");
  firefox->callback([firefoxOptions, &context] { context.status = manifestCommand(Dialect::firefox, *firefoxOptions); });
}

}  // namespace quorel::cli
