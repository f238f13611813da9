// Link commands: any text parses without fault, deterministically, every command prints as JSON,
// and every command's canonical URL parses back to the same command.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/commands/link_command.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = quorel::LinkCommand::parse(text);
  auto second = quorel::LinkCommand::parse(text);
  if (first != second) std::abort();
  if (first) {
    if (first->toJSON().empty()) std::abort();
    if (auto* set = first->as<quorel::LinkCommand::SetVolume>(); set && (set->volume < 0 || set->volume > 200)) std::abort();
    if (auto* sleep = first->as<quorel::LinkCommand::Sleep>(); sleep && sleep->minutes < 0) std::abort();
    if (quorel::LinkCommand::parse(first->url()) != first) std::abort();
  }
  return 0;
}
