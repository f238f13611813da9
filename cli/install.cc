// quorel mixer install [--user] [--prefix DIR] [--enable] [--no-panel]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>

#include "cli/common.h"
#include "core/fs/file.h"
#include "mixer/desktop_files.h"

// Writes the desktop entry and the systemd user units that point at the running executable, then
// the panel's autostart entry, and last runs the desktop tools that make them known. The callback
// checks its options and builds the contents of the main files before it touches the disk. A file
// that cannot be written ends the command with an error status, while a missing panel or a failing
// tool only gives a warning. The tools go through helper(), which reports on what runProgram()
// returns.
extern char** environ;

namespace quorel::cli {

namespace {

// Runs a program found on PATH with these arguments (no shell) and waits for it. Nothing when it
// could not be started (for example, it is not installed); otherwise its exit status.
std::optional<int> runProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // These pointers lead into the strings of argv, which must stay unchanged until the program has
  // been spawned. The cast is needed because posix_spawnp takes non-const pointers.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // The null arguments leave the child with this process's standard streams, and environ hands on
  // its environment. The result is an error number, with zero for success.
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return std::nullopt;
  int status = 0;
  // A signal can interrupt the wait while the child is still running, so EINTR means waiting
  // again.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  // Follows the shell's convention for a child ended by a signal: exit 3 gives 3, while SIGTERM
  // (15) gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs a helper; says so when it is missing or fails, which does not fail the installation.
void helper(const std::vector<std::string>& argv, std::string_view purpose) {
  // The joined line is for messages only. The program gets argv as separate arguments, so a folder
  // with a space in its name stays one argument.
  std::string line;
  for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
  auto status = runProgram(argv);
  if (!status) {
    warn("mixer install", argv[0] + " is not installed, so " + std::string(purpose) + " was left out");
  } else if (*status != 0) {
    warn("mixer install", "'" + line + "' failed (exit " + std::to_string(*status) + ")");
  } else {
    std::cout << "ran: " << line << '\n';
  }
}

// quorel-panel beside this executable, else the first on PATH; nothing when neither exists.
std::optional<std::filesystem::path> findPanel(const std::filesystem::path& quorel) {
  constexpr std::string_view name = "quorel-panel";
  // The neighbour wins over PATH, so a panel installed together with this executable is preferred
  // to another copy.
  if (auto beside = quorel.parent_path() / name; ::access(beside.c_str(), X_OK) == 0) return beside;
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    // For the last entry find gives npos. substr then takes all that is left, and the next line
    // empties rest, which ends the loop.
    const std::size_t colon = rest.find(':');
    const std::filesystem::path folder(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // Skips empty and relative entries, which depend on the current folder, while the autostart
    // entry has to work at login. With "bin:/usr/bin" only /usr/bin is searched.
    if (!folder.is_absolute()) continue;
    if (auto candidate = folder / name; ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace

void addInstallCommand(CLI::App& mixer, Context& context) {
  struct Options {
    bool user = false;
    std::string prefix = "/usr/local";
    bool enable = false;
    bool noPanel = false;
  };
  // Shared with the callback, which runs after this function has returned.
  auto options = std::make_shared<Options>();
  auto* install = mixer.add_subcommand(
      "install", "Install the quorel:// link handler (a desktop entry), systemd user units for the mixer and "
                 "the widget host, and (with --user) the panel's autostart entry");
  install->add_flag("--user", options->user,
                    "for this user only: ~/.local/share/applications and ~/.config/systemd/user (XDG folders), and "
                    "make it the handler of quorel:// links with xdg-mime");
  install->add_option("--prefix", options->prefix,
                      "without --user: install for every user under this prefix (default /usr/local): "
                      "PREFIX/share/applications and PREFIX/lib/systemd/user")
      ->type_name("PREFIX");
  install->add_flag("--enable", options->enable,
                    "with --user: also run 'systemctl --user daemon-reload' and 'systemctl --user enable --now' "
                    "for both units");
  install->add_flag("--no-panel", options->noPanel,
                    "do not start the panel's tray icon at login (by default --user writes "
                    "$XDG_CONFIG_HOME/autostart/quorel-panel.desktop when quorel-panel is installed)");
  install->footer(
      "The files name this quorel executable by its absolute path. Existing files are replaced (atomically). "
      "'cmake --install' installs the same files for the installed executable.");
  install->callback([options, &context] {
    std::error_code ec;
    // On Linux this link holds the absolute path of the running program, however it was called.
    // The installed files need that path, because they are started from elsewhere.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
      context.status = fail("mixer install", "cannot find this executable: " + ec.message());
      return;
    }
    DesktopFiles::Folders folders;
    if (options->user) {
      auto user = DesktopFiles::userFolders([](const char* n) { return std::getenv(n); });
      if (!user) {
        context.status = fail("mixer install", user.error());
        return;
      }
      folders = *user;
    } else {
      // Tested only without --user, since --user takes its folders from the environment and
      // ignores the prefix.
      if (!std::filesystem::path(options->prefix).is_absolute()) {
        context.status = fail("mixer install", "--prefix " + options->prefix + ": not an absolute path", usage);
        return;
      }
      folders = DesktopFiles::systemFolders(options->prefix);
    }
    // Has to come before the first write, so that a wrong combination of options leaves nothing
    // behind.
    if (options->enable && !options->user) {
      context.status = fail("mixer install", "--enable works with --user only", usage);
      return;
    }
    auto files = DesktopFiles::files(executable, folders);
    if (!files) {
      context.status = fail("mixer install", files.error());
      return;
    }
    // Stops at the first failure. Files already written stay in place, and a second run replaces
    // them.
    for (const auto& file : *files) {
      std::filesystem::create_directories(file.path.parent_path(), ec);
      auto written = fs::writeFileAtomically(file.path, file.content, 0644);
      // The write is tried even when creating the folder failed, and the folder's error is
      // reported first because it is the cause.
      if (ec || !written) {
        context.status = fail("mixer install", "cannot write " + file.path.string() + ": " +
                                                   (ec ? ec.message() : written.error().message()));
        return;
      }
      std::cout << "wrote " << file.path.string() << '\n';
    }
    // The order of these cases matters: --no-panel silences the hints, and the search for the
    // panel runs only when there is an autostart folder to write to.
    if (options->noPanel) {
      // Left out on request.
    } else if (folders.autostart.empty()) {
      std::cout << "The panel's autostart entry is per user: quorel mixer install --user\n";
    } else if (const auto panel = findPanel(executable); !panel) {
      warn("mixer install", "quorel-panel is not installed (it is built when Qt 6 is: scripts/setup.sh), so the "
                            "panel's autostart entry was left out");
    } else if (auto entry = DesktopFiles::panelAutostart(*panel, folders.autostart); !entry) {
      warn("mixer install", "the panel's autostart entry was left out: " + entry.error());
    } else {
      std::filesystem::create_directories(entry->path.parent_path(), ec);
      auto written = fs::writeFileAtomically(entry->path, entry->content, 0644);
      // Unlike a missing panel, a failed write here is an error, and it returns before any of the
      // helpers run.
      if (ec || !written) {
        context.status = fail("mixer install", "cannot write " + entry->path.string() + ": " +
                                                   (ec ? ec.message() : written.error().message()));
        return;
      }
      std::cout << "wrote " << entry->path.string() << " (the panel's tray icon starts at login; --no-panel "
                << "leaves it out)\n";
    }
    // Runs after the files are written, because the tool builds its list from the entries it finds
    // in that folder.
    helper({"update-desktop-database", folders.applications.string()}, "the desktop's list of link handlers");
    if (options->user) {
      helper({"xdg-mime", "default", std::string(DesktopFiles::entryName), std::string(DesktopFiles::linkType)},
             "making it the handler of quorel:// links");
    }
    if (options->enable) {
      // systemd must read the new unit files before it can enable them, so the reload comes first.
      helper({"systemctl", "--user", "daemon-reload"}, "reloading the units");
      helper({"systemctl", "--user", "enable", "--now", std::string(DesktopFiles::mixerUnitName),
              std::string(DesktopFiles::widgetUnitName)},
             "starting the units");
    } else {
      std::cout << "Next: systemctl --user daemon-reload && systemctl --user enable --now "
                << DesktopFiles::mixerUnitName << ' ' << DesktopFiles::widgetUnitName << '\n';
    }
  });
}

}  // namespace quorel::cli
