// quorel open URL…: hands quorel:// links to the running mixer (the desktop's link handler).
// quorel open --tab ID [--browser NAME] --volume PERCENT|--mute|--unmute: sets a browser tab.
#include <iostream>

#include "cli/common.h"
#include "cli/mixer_client.h"
#include "core/commands/link_command.h"
#include "core/commands/link_forms.h"
#include "core/json/json.h"
#include "mixer/control/protocol.h"

namespace quorel::cli {

namespace {

// The values as the command line gave them. Tab, browser and volume are optional so that "not
// given" differs from a real value: `--volume 0` is a request to set the volume to 0.
struct OpenOptions {
  std::vector<std::string> urls;
  std::optional<std::int64_t> tab;
  std::optional<std::string> browser;
  std::optional<std::int64_t> volume;
  bool mute = false;
  bool unmute = false;
};

// Sends one request; prints the mixer's message, or reports its error under `what`. False only
// when no mixer answers (the remaining requests are then pointless).
bool send(const MixerClient& client, const std::string& request, const std::string& what, Context& context) {
  auto answer = client.ask(request);
  if (answer) {
    const auto message = answer->find("message");
    // An answer without a message text still prints "done", so each request that succeeds gives
    // one line. The flush keeps these lines in step with errors reported in between.
    std::cout << (message != answer->end() && message->is_string() ? message->get<std::string>() : "done") << std::endl;
    return true;
  }
  if (answer.error().kind == ControlError::Kind::notRunning) {
    context.status = fail("open", answer.error().message);
    return false;
  }
  // A refused request sets the exit status but returns true, so the caller goes on with the next
  // link. Success never resets the status, so one failure among several links still shows at the
  // end.
  context.status = fail("open", what + ": " + answer.error().message);
  return true;
}

}  // namespace

void addOpenCommands(CLI::App& app, Context& context) {
  auto options = std::make_shared<OpenOptions>();
  auto* open = app.add_subcommand("open", "Send quorel:// link commands, or a browser tab's volume, to the running mixer");
  open->add_option("URL", options->urls, "quorel:// links, e.g. 'quorel://mute?app=org.example.Player'")->type_name("URL");
  auto* tab = open->add_option("--tab", options->tab, "a browser tab, by the id 'quorel mixer status' lists")
                  ->type_name("ID");
  open->add_option("--browser", options->browser, "with --tab: the browser, where the id is open in several")
      ->type_name("NAME")
      ->needs(tab);
  open->add_option("--volume", options->volume, "with --tab: the tab's volume, 0 to 400 (percent)")
                     ->type_name("PERCENT")
                     ->needs(tab);
  auto* mute = open->add_flag("--mute", options->mute, "with --tab: mute the tab")->needs(tab);
  auto* unmute = open->add_flag("--unmute", options->unmute, "with --tab: unmute the tab")->needs(tab);
  // Thanks to this rule at most one of the two flags is set, which lets the callback describe the
  // mute state with `mute` alone.
  mute->excludes(unmute);
  open->footer(
      "Each link is carried out in order and the mixer's answer printed, one line each. A link that is not a "
      "command, or that names an unknown application, device or profile, is reported on standard error and makes "
      "the exit status 1; the others still run. With no mixer running: exit 1 at once. The desktop calls this for "
      "quorel:// links once 'quorel mixer install' has registered it. A parameter a command does not know, or a "
      "value it does not take, is a warning; the link is still carried out as it reads.\n\n"
      "Browser tabs (which links cannot name): 'quorel open --tab 12 --volume 150' sets tab 12 to 150 %, "
      "'--mute' or '--unmute' its mute (both may be given with --volume). Volumes are clamped to 0 to 400. The "
      "browser carries the command out through the Quorel extension and its bridge ('quorel bridge host'); an "
      "id that no connected browser lists is an error (exit 1).\n\n" +
      LinkForm::helpText());
  open->callback([options, &context] {
    // The three usage checks come before the client is made, so a wrong command line gets the
    // usage status whether or not a mixer is running. Together they leave two cases: links without
    // a tab, or a tab with something to change.
    if (options->tab && !options->urls.empty()) {
      context.status = fail("open", "give links or --tab, not both", usage);
      return;
    }
    if (!options->tab && options->urls.empty()) {
      context.status = fail("open", "give one or more quorel:// links, or --tab ID with --volume, --mute or --unmute", usage);
      return;
    }
    if (options->tab && !options->volume && !options->mute && !options->unmute) {
      context.status = fail("open", "--tab needs --volume, --mute or --unmute", usage);
      return;
    }
    auto client = MixerClient::fromEnvironment();
    if (!client) {
      context.status = fail("open", client.error());
      return;
    }
    if (options->tab) {
      ControlProtocol::TabRequest request;
      request.id = *options->tab;
      request.browser = options->browser;
      request.volume = options->volume;
      // The mute state is sent only if one of the flags was given: --mute sends true, --unmute
      // sends false, and `--tab 12 --volume 150` leaves it unset, so the request asks for no mute
      // change.
      if (options->mute || options->unmute) request.muted = options->mute;
      // There is only this one request, so the result of send is not needed; the exit status is
      // already in the context.
      send(*client, ControlProtocol::tabRequest(request), "tab " + std::to_string(*options->tab), context);
      return;
    }
    for (const std::string& url : options->urls) {
      auto command = readLink("open", url);
      // A link that cannot be read never reaches the mixer. It marks the run as failed, and the
      // links after it are still tried.
      if (!command) {
        context.status = noResult;
        continue;
      }
      // False means that no mixer answered, which would be just as true for the remaining links,
      // so the loop ends here instead of repeating the same error for each.
      if (!send(*client, ControlProtocol::linkRequest(*command), url, context)) return;
    }
  });
}

}  // namespace quorel::cli
