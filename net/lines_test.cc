/*
 * Checks line framing in two ways: single calls against a table with a small limit, then a whole
 * stream cut into chunks of each possible size, fed through a buffer as a server would do it. The
 * second test relies on `size` to move from one line to the next.
 */
#include "net/lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorel::net {
namespace {

TEST(Lines, FramesTheFirstLine) {
  using Kind = LineFraming::Kind;
  struct Row {
    std::string_view name;
    std::string_view bytes;
    bool ended;
    Kind kind;
    std::string_view line;
    std::size_t size;
  };
  // Small enough to test both sides of the limit. With 8, the "\n" of "12345678\n" is at index 8,
  // the last one searched; a "\r" before it moves it to index 9, out of reach.
  constexpr std::size_t max = 8;
  const Row rows[] = {
      {"empty", "", false, Kind::incomplete, "", 0},
      {"empty, ended", "", true, Kind::incomplete, "", 0},
      {"a line", "abc\nrest", false, Kind::line, "abc", 4},
      {"CR LF", "abc\r\nrest", false, Kind::line, "abc", 5},
      {"an empty line", "\n", false, Kind::line, "", 1},
      {"no end yet", "abc", false, Kind::incomplete, "", 0},
      {"the last line", "abc", true, Kind::line, "abc", 3},
      {"the last line with CR", "abc\r", true, Kind::line, "abc", 4},
      {"exactly the limit", "12345678\n", false, Kind::line, "12345678", 9},
      {"the limit and CR", "12345678\r\n", false, Kind::tooLarge, "", 0},  // the CR counts
      {"one over", "123456789\n", false, Kind::tooLarge, "", 0},
      {"over without an end", "123456789", false, Kind::tooLarge, "", 0},
      {"at the limit without an end", "12345678", false, Kind::incomplete, "", 0},
      {"over, ended", "123456789", true, Kind::tooLarge, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name));
    const LineFraming f = frameLine(row.bytes, max, row.ended);
    EXPECT_EQ(f.kind, row.kind);
    EXPECT_EQ(f.line, row.line);
    // Without a line the size is 0, so a caller that erases `size` bytes loses nothing.
    EXPECT_EQ(f.size, row.size);
  }
}

// However the bytes arrive, the same lines come out (the server frames after every read).
TEST(Lines, ChunksDoNotChangeTheLines) {
  // Holds a CR LF, an empty line and a last line without an end. In chunks of 16 bytes the first
  // cut falls between "\r" and "\n".
  const std::string stream = "{\"status\":true}\r\n\n{\"link\":\"mute?app=a\"}\nlast";
  auto lines = [&](std::size_t chunk) {
    std::vector<std::string> out;
    std::string buffer;
    for (std::size_t at = 0; at <= stream.size(); at += chunk) {
      buffer += stream.substr(at, chunk);
      // True only once the last byte is in the buffer; set earlier, a part of "last" would come
      // out as a line.
      const bool ended = at + chunk >= stream.size();
      for (;;) {
        const LineFraming f = frameLine(buffer, 64, ended);
        if (f.kind != LineFraming::Kind::line) break;
        // Copied before the erase, because `f.line` is a view into `buffer`.
        out.emplace_back(f.line);
        buffer.erase(0, f.size);
      }
    }
    return out;
  };
  const std::vector<std::string> whole = lines(stream.size());
  // Pins the uncut result to literal lines first, so the loop below cannot merely compare equal
  // mistakes.
  ASSERT_EQ(whole, (std::vector<std::string>{"{\"status\":true}", "", "{\"link\":\"mute?app=a\"}", "last"}));
  for (std::size_t chunk = 1; chunk < stream.size(); ++chunk) {
    SCOPED_TRACE("chunks of " + std::to_string(chunk));
    EXPECT_EQ(lines(chunk), whole);
  }
}

}  // namespace
}  // namespace quorel::net
