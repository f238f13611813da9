// The public state document: a decoded document re-encoded decodes to an equal value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/state/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto state = quorel::PublicState::decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!state) return 0;
  for (bool pretty : {false, true}) {
    auto again = quorel::PublicState::decode(state->encode(pretty));
    if (!again || *again != *state) std::abort();
  }
  return 0;
}
