// quorel mixer install [--user]
#include "cli/common.h"

namespace quorel::cli {

void addInstallCommand(CLI::App& mixer, Context& context) {
  auto* install = mixer.add_subcommand("install", "Install the quorel:// link handler and the systemd user units");
  install->callback([&context] { context.status = fail("mixer install", "not built yet"); });
}

}  // namespace quorel::cli
