// Native-messaging frames. The first byte picks how the rest is split into reads; taking frames
// read by read and framing each payload again gives back the bytes consumed, the same payloads
// as one take of everything, and the unconsumed rest stays in the buffer. A Reader fed the same
// reads gives the same payloads, breaks at the same read and keeps the same rest.
#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/browser/native_message.h"
#include "fuzz/round_trip.h"

namespace NM = quorel::NativeMessage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 13;
  auto bytes = quorel::fuzz::text(data + 1, size - 1);

  std::string whole(bytes);
  auto all = NM::take(whole);

  std::string buffer, reframed;
  std::vector<std::string> payloads;
  NM::Reader reader;
  bool broken = false;
  for (std::size_t at = 0; at < bytes.size() && !broken; at += chunk) {
    const std::string_view read = bytes.substr(at, chunk);
    buffer += read;
    const std::span<char> room = reader.room();
    if (room.size() < read.size()) std::abort();
    std::memcpy(room.data(), read.data(), read.size());
    reader.commit(read.size());
    auto got = NM::take(buffer);
    auto viewed = reader.take();
    if (got.has_value() != viewed.has_value()) std::abort();
    if (!got) {
      broken = true;
      break;
    }
    if (!std::ranges::equal(*got, *viewed)) std::abort();
    for (auto payload : *got) {
      payloads.emplace_back(payload);
      reframed += *NM::frame(payload);
    }
  }
  if (reader.pending() != buffer) std::abort();
  if (broken) {
    // Only a header announcing more than maxIncoming breaks the stream; one take of all bytes sees it too.
    if (all || buffer.size() < NM::headerSize) std::abort();
    std::uint32_t length;
    std::memcpy(&length, buffer.data(), sizeof length);
    if (length <= NM::maxIncoming) std::abort();
    if (NM::take(buffer)) std::abort();
    return 0;
  }
  if (reframed + buffer != bytes) std::abort();
  if (!all || whole != buffer || all->size() != payloads.size()) std::abort();
  for (std::size_t i = 0; i < payloads.size(); ++i)
    if ((*all)[i] != payloads[i]) std::abort();
  return 0;
}
