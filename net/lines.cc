/*
 * Cuts the first line off a byte buffer without keeping state: the caller removes `size` bytes and
 * calls again, or appends more when the line is incomplete.
 */
#include "net/lines.h"

#include <algorithm>

namespace quorel::net {

LineFraming frameLine(std::string_view bytes, std::size_t maxLineBytes, bool ended) {
  using Kind = LineFraming::Kind;
  // Only the first maxLineBytes + 1 bytes can hold the end of a line that fits.
  const std::string_view window = bytes.substr(0, std::min(bytes.size(), maxLineBytes + 1));
  std::size_t size = 0;
  std::string_view line;
  if (const std::size_t end = window.find('\n'); end != std::string_view::npos) {
    line = bytes.substr(0, end);
    size = end + 1;
  } else if (bytes.size() > maxLineBytes) {
    return {Kind::tooLarge, {}, 0};
  } else if (ended && !bytes.empty()) {
    line = bytes;
    size = bytes.size();
  } else {
    return {};
  }
  // `size` still counts the dropped "\r": "abc\r\n" gives "abc" and 5, so the next line starts in
  // the right place.
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() > maxLineBytes) return {Kind::tooLarge, {}, 0};
  return {Kind::line, line, size};
}

}  // namespace quorel::net
