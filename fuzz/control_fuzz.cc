// The control socket's reading: the line framing and the request reader behind it. Whatever the
// bytes and however they arrive (cut at a few places taken from the input itself), framing gives
// the same lines, each within the limit and without a line end; every line reads as a request or
// an error, and never throws; a request that reads is read the same way again.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/round_trip.h"
#include "mixer/control/protocol.h"
#include "net/lines.h"

namespace {

constexpr std::size_t limit = 1024;

// The lines of `bytes` when they arrive in pieces of `chunk` bytes (all at once for 0).
std::vector<std::string> lines(std::string_view bytes, std::size_t chunk) {
  std::vector<std::string> out;
  std::string buffer;
  std::size_t at = 0;
  do {
    const std::size_t n = chunk == 0 ? bytes.size() : std::min(chunk, bytes.size() - at);
    buffer.append(bytes.substr(at, n));
    at += n;
    const bool ended = at == bytes.size();
    for (;;) {
      const quorel::net::LineFraming f = quorel::net::frameLine(buffer, limit, ended);
      if (f.kind == quorel::net::LineFraming::Kind::tooLarge) {
        out.emplace_back("\n too large");  // no line holds a line end: a marker of its own
        return out;
      }
      if (f.kind != quorel::net::LineFraming::Kind::line) break;
      if (f.line.size() > limit || f.line.find('\n') != std::string_view::npos || f.size > buffer.size() ||
          f.size < f.line.size() + (ended && f.size == buffer.size() ? 0 : 1)) {
        std::abort();
      }
      out.emplace_back(f.line);
      buffer.erase(0, f.size);
    }
  } while (at < bytes.size());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = quorel::fuzz::text(data, size);
  const std::vector<std::string> whole = lines(bytes, 0);
  const std::size_t chunk = size == 0 ? 1 : 1 + data[0] % 17;
  if (lines(bytes, chunk) != whole) std::abort();
  for (const std::string& line : whole) {
    if (line == "\n too large") continue;
    auto request = quorel::ControlProtocol::read(line);
    auto again = quorel::ControlProtocol::read(line);
    if (request.has_value() != again.has_value()) std::abort();
  }
  return 0;
}
