// The framing of a line protocol (the control socket's): how the bytes received so far on a
// connection hold the next line. A line ends with "\n" (a "\r" before it is dropped); when the
// peer has ended its side, the bytes left over are a last line of their own.
//
//   net::frameLine("{\"status\":true}\r\n{\"li", 65536)  // -> line "{\"status\":true}", size 17
//   net::frameLine("{\"li", 65536)                       // -> incomplete: more bytes may end it
//   net::frameLine("{\"li", 65536, true)                 // -> line "{\"li", size 4 (the peer ended)
//   net::frameLine(std::string(70000, 'x'), 65536)      // -> tooLarge: no line can fit
#pragma once

#include <cstddef>
#include <string_view>

namespace quorel::net {

struct LineFraming {
  enum class Kind {
    incomplete,  // more bytes may still end a line
    line,        // `line` (without its end) and `size` (its bytes with the end) are set
    tooLarge,    // the line needs more than the limit: refuse it and close
  };
  Kind kind = Kind::incomplete;
  std::string_view line;  // a view into the bytes framed
  std::size_t size = 0;   // where the next line starts
};

// Frames the first line of `bytes`, which may hold at most `maxLineBytes` before its "\n" (a
// "\r" there counts).
// `ended`: the peer sends no more, so bytes without an end are the last line. Allocates nothing;
// O(min(bytes, maxLineBytes)).
[[nodiscard]] LineFraming frameLine(std::string_view bytes, std::size_t maxLineBytes, bool ended = false);

}  // namespace quorel::net
