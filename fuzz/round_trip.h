// Shared check of the JSON document targets: a document that decodes, encoded compactly and
// indented, decodes again to an equal value. Aborts (the fuzzer's crash) when it does not.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/json.h"

namespace quorel::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

template <class T>
void checkRoundTrip(std::string_view bytes) {
  auto value = json::decode<T>(bytes);
  if (!value) return;
  for (bool pretty : {false, true}) {
    auto again = json::decode<T>(json::encode(*value, pretty));
    if (!again || !(*again == *value)) std::abort();
  }
}

}  // namespace quorel::fuzz
