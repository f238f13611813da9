// Shared check of the JSON document targets: a document that decodes, encoded compactly and
// indented, decodes again to an equal value, and the bytes of a document that decodes hold no NUL
// (nothing can hide after one). Aborts (the fuzzer's crash) when either fails.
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
  if (bytes.find('\0') != std::string_view::npos) std::abort();
  for (bool pretty : {false, true}) {
    auto again = json::decode<T>(json::encode(*value, pretty));
    if (!again || !(*again == *value)) std::abort();
  }
}

}  // namespace quorel::fuzz
