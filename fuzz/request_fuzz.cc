// The remote control's request reader. Called on a growing buffer, it must never change its mind:
// every prefix of the bytes reads as nothing or as exactly what the whole reads as. The head
// reader agrees with it: a request has a head with its method, and the head ends inside the bytes.
// The servers' framing agrees too: a request it frames is the reader's, within the size limit; and
// where bodies are taken, a verdict other than "incomplete" on a prefix is the whole's verdict (it
// never refuses what more bytes would make a request). Where bodies are refused, a body still to
// come is refused at once by design.
#include <algorithm>

#include "core/remote/connections.h"
#include "core/remote/remote_api.h"
#include "fuzz/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto bytes = quorel::fuzz::text(data, size);
  auto whole = quorel::RemoteAPI::parse(bytes);
  if (whole && !whole->body.empty() && bytes.find("\r\n\r\n") == std::string_view::npos) std::abort();
  auto head = quorel::RemoteAPI::readHead(bytes);
  if (whole && (!head || head->method != whole->method)) std::abort();
  if (head && (head->size > size || head->size + whole.value_or(quorel::Request{}).body.size() > size)) std::abort();
  namespace http = quorel::HttpConnections;
  constexpr std::size_t limit = 512;
  for (auto bodies : {http::Bodies::refused, http::Bodies::taken}) {
    const http::Framing f = http::frame(bytes, limit, bodies);
    if (f.kind == http::Framing::Kind::request &&
        (!whole || f.request != quorel::RemoteAPI::parse(bytes.substr(0, f.size)) || f.size > limit || f.size > size)) {
      std::abort();
    }
    for (std::size_t n = 0; bodies == http::Bodies::taken && n < size; n += std::max<std::size_t>(1, size / 64)) {
      const http::Framing part = http::frame(bytes.substr(0, n), limit, bodies);
      if (part.kind != http::Framing::Kind::incomplete && part.kind != f.kind) std::abort();
    }
  }
  // Every prefix of short inputs; for long ones about 256 cuts spread over the bytes plus the
  // last few, so that one input stays linear-ish.
  std::size_t step = std::max<std::size_t>(1, size / 256);
  auto check = [&](std::size_t n) {
    auto part = quorel::RemoteAPI::parse(bytes.substr(0, n));
    if (part && part != whole) std::abort();
  };
  for (std::size_t n = 0; n < size; n += step) check(n);
  for (std::size_t n = size > 8 ? size - 8 : 0; n < size; ++n) check(n);
  return 0;
}
