// quorel panel: starts the window and tray icon. The Qt program is its own executable,
// quorel-panel (the quorel tool links no Qt): the one beside this quorel, else the one on PATH.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/common.h"

namespace quorel::cli {

namespace {

constexpr const char* panelProgram = "quorel-panel";

int runPanel(bool hidden) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto beside = ec ? std::filesystem::path() : self.parent_path() / panelProgram;
  std::vector<char*> args{const_cast<char*>(panelProgram)};
  if (hidden) args.push_back(const_cast<char*>("--hidden"));
  args.push_back(nullptr);
  if (!beside.empty() && ::access(beside.c_str(), X_OK) == 0) {
    ::execv(beside.c_str(), args.data());
  } else {
    ::execvp(panelProgram, args.data());
  }
  return fail("panel", std::string("cannot start ") + panelProgram + ": " + std::strerror(errno) +
                           " (it is built when Qt 6 is installed: scripts/setup.sh)");
}

}  // namespace

void addPanelCommands(CLI::App& app, Context& context) {
  auto* panel = app.add_subcommand("panel", "The window and tray icon: every application's volume, sound settings, "
                                            "outputs and timers (runs quorel-panel)");
  static bool hidden = false;
  panel->add_flag("--hidden", hidden, "Only the tray icon at first (where the desktop has a tray)");
  panel->callback([&context] { context.status = runPanel(hidden); });
}

}  // namespace quorel::cli
