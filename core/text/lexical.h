// Lexical helpers shared by the readers of link commands, HTTP heads, parametric text and model
// names: strict decimal integers, the on/off words, and words separated by spaces.
//
//   text::readInteger("-42")            // -> -42;  readInteger(" 1"), readInteger("1.5") -> nullopt
//   text::readBooleanWord("YES")        // -> true; readBooleanWord("maybe") -> nullopt
//   text::words("  GET  /x HTTP/1.1")   // -> {"GET", "/x", "HTTP/1.1"}
//   std::string_view line = "a  b";
//   text::takeWord(line)                // -> "a", and `line` is now "  b"
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quorel::text {

// True for the form of a decimal integer, whatever its size: an optional single "+" or "-", then
// one or more ASCII digits, nothing else (no white space, no decimal point, no exponent).
// isDecimalInteger("-0042") and isDecimalInteger("99999999999999999999") are true. O(n).
[[nodiscard]] bool isDecimalInteger(std::string_view text) noexcept;

// A strict decimal integer: the form of `isDecimalInteger`, fitting a signed 64-bit integer ("-0"
// is 0; the most negative value is read). Nothing for anything else, the empty text included.
// O(n), no allocation.
[[nodiscard]] std::optional<std::int64_t> readInteger(std::string_view text) noexcept;

// The boolean words, compared after full Unicode lower-casing: "on", "true", "1", "yes" give true;
// "off", "false", "0", "no" give false; anything else (the empty text included) gives nothing.
[[nodiscard]] std::optional<bool> readBooleanWord(std::string_view text);

// True when `a` and `b` are equal with ASCII letters compared without case ("Host" and "HOST");
// other bytes must match exactly. For protocol tokens such as header names. O(n), no allocation.
[[nodiscard]] bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) noexcept;

// Words are runs of characters other than U+0020; runs of spaces separate them (tabs and other
// white space belong to the words).
//
// The next word of `text`, with everything up to its end removed from `text`; empty (and `text`
// emptied) when no word is left. No allocation.
std::string_view takeWord(std::string_view& text) noexcept;

// All words of `text` in order, as views into it. Allocates the list.
[[nodiscard]] std::vector<std::string_view> words(std::string_view text);

}  // namespace quorel::text
