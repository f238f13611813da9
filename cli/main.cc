// The `quorel` command: quorel <area> <verb> …
#include <iostream>

#include "cli/common.h"

namespace quorel::cli { void addPanelCommands(CLI::App& app, Context& context); }  // cli/panel.cc

int main(int argc, char** argv) {
  using namespace quorel::cli;
  CLI::App app{"Quorel: the per-application mixer's core and desktop widget, from the command line", "quorel"};
  app.formatter(std::make_shared<HelpFormatter>());  // before the subcommands, which take it over
  app.set_version_flag("--version", std::string("quorel ") + QUOREL_VERSION);
  app.require_subcommand(1);

  // Every callback registered below keeps a reference to this one object, so it has to be declared
  // before them and stay alive until parse has returned.
  Context context;
  addLinkCommands(app, context);
  addStateCommands(app, context);
  addRemoteCommands(app, context);
  addAudioCommands(app, context);
  addConfigCommands(app, context);
  addHearingCommands(app, context);
  addBridgeCommands(app, context);
  addProcessCommands(app, context);
  addWidgetCommands(app, context);
  addMixerCommands(app, context);
  addOpenCommands(app, context);
  addKeyCommands(app, context);
  addPanelCommands(app, context);
  addEverydayCommands(app, context);
  addCompletionCommands(app, context);
  // After the areas, which would take it over.
  app.footer("Run 'quorel <area> --help' for an area's commands. Exit status: 0 success, 1 no result, 2 usage.");

  try {
    // The chosen command's callback runs inside this call, so context.status holds its result by
    // the time main returns it. CLI11 derives the help and version requests from ParseError, so
    // their handlers must stand before the general one; otherwise `quorel --help` would be
    // reported as a usage error.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return reportUsageError(app, e);
  }
  return context.status;
}
