// quorel key up|down|mute [--alt]: a volume key for the desktop's shortcuts. The running mixer
// decides by the configuration's keyMode whether the press goes to the application in front or
// to the default output, and steps by keyStep.
#include <iostream>

#include "cli/common.h"
#include "cli/mixer_client.h"
#include "mixer/control/protocol.h"

namespace quorel::cli {

// Sends one volume key press to the running mixer and prints its answer. The callback turns the
// action word into a Press, finds the mixer through MixerClient and asks it once. Nothing is
// decided here about the target or the step, so --alt is passed on as it is. When no client can be
// made or the request fails, the error goes into context.status and nothing is printed as a
// result.
void addKeyCommands(CLI::App& app, Context& context) {
  struct Options {
    std::string press;
    bool alt = false;
  };
  auto options = std::make_shared<Options>();
  auto* key = app.add_subcommand(
      "key", "A volume key: raise, lower or mute the application in front or the system volume, as the "
             "configuration's keyMode says (bind it to the desktop's volume keys)");
  choices(key->add_option("ACTION", options->press, "up, down or mute")->required(), {"up", "down", "mute"});
  key->add_flag("--alt", options->alt,
                "the alternative binding (e.g. Alt with the volume key): the other of the two targets keyMode "
                "names");
  key->footer(
      "keyMode \"off\": the system volume (the default output); \"withOption\" (the default): the system volume, "
      "and the application in front with --alt; \"always\": the application in front, and the system volume with "
      "--alt. keyStep (default 6) is the step in percent. Set them with \"keyMode\" and \"keyStep\" in the "
      "configuration (quorel config reference). The README shows the GNOME, KDE and sway bindings. With no mixer "
      "running: exit 1.");
  key->callback([options, &context] {
    using Press = ControlProtocol::KeyRequest::Press;
    // Whatever is neither up nor down counts as mute, which relies on the list given to choices()
    // above. A new action has to be added in both places.
    const Press press = options->press == "up" ? Press::up : options->press == "down" ? Press::down : Press::mute;
    auto client = MixerClient::fromEnvironment();
    if (!client) {
      context.status = fail("key", client.error());
      return;
    }
    auto answer = client->ask(ControlProtocol::keyRequest({.press = press, .alt = options->alt}));
    if (!answer) {
      context.status = fail("key", answer.error().message);
      return;
    }
    // The message is optional in the answer. Its type is tested before get, which would throw on a
    // value that is not a string, and "done" stands in otherwise.
    const auto message = answer->find("message");
    std::cout << (message != answer->end() && message->is_string() ? message->get<std::string>() : "done") << '\n';
  });
}

}  // namespace quorel::cli
