// Uses the core through the installed headers: a link command (Boost.URL), its JSON-backed state
// document (nlohmann/json), and the Unicode layer (ICU). Prints three lines.
#include <iostream>

#include "core/commands/link_command.h"
#include "core/state/state.h"
#include "core/text/text.h"

int main() {
  auto command = quorel::LinkCommand::parse("QUOREL://Volume?App=com.x&VALUE=250");
  if (!command) return 1;
  std::cout << command->url() << '\n';
  auto state = quorel::PublicState::decode(
      R"({"apps":[],"output":"Speakers","outputs":[],"macVolume":64,"micMuted":false,"profiles":[],)"
      R"("sleepMinutesLeft":0,"quiet":false})");
  if (!state) return 1;
  std::cout << state->output << ' ' << state->macVolume << '\n';
  std::cout << quorel::text::lowercased("ÉCOLE") << '\n';
  return 0;
}
