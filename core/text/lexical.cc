/*
 * Reads strict integers, on/off words and space-separated words out of short texts. An integer is
 * checked for its form before it is converted, and splitting into words is a loop over the
 * function that takes one word off the front. Words are views into the caller's text, which must
 * outlive them.
 */
#include "core/text/lexical.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

#include "core/text/text.h"

namespace quorel::text {

bool isDecimalInteger(std::string_view text) noexcept {
  // At most one sign is removed: "+-1" leaves "-1", which fails the digit test, and a lone "+"
  // leaves nothing.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::int64_t> readInteger(std::string_view text) noexcept {
  if (!isDecimalInteger(text)) return std::nullopt;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Read the magnitude as unsigned so that the most negative value fits.
  std::uint64_t magnitude = 0;
  // The sign is already gone because from_chars takes no "+". With only digits left, the error
  // caught here is a value beyond 64 unsigned bits, such as 99999999999999999999.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > max + 1) return std::nullopt;
    // 9223372036854775808 has no positive signed form to negate, so the minimum is returned
    // directly.
    return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > max) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::optional<bool> readBooleanWord(std::string_view text) {
  const std::string word = lowercased(text);
  if (word == "on" || word == "true" || word == "1" || word == "yes") return true;
  if (word == "off" || word == "false" || word == "0" || word == "no") return false;
  return std::nullopt;
}

std::string_view takeWord(std::string_view& text) noexcept {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    text = {};
    return {};
  }
  text.remove_prefix(start);
  // With no space left, find gives npos, the largest size, and the word runs to the end.
  const std::size_t end = std::min(text.find(' '), text.size());
  const std::string_view word = text.substr(0, end);
  text.remove_prefix(end);
  return word;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::string_view word = takeWord(text); !word.empty(); word = takeWord(text)) out.push_back(word);
  return out;
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) noexcept {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // Sizes are compared first because this form of std::equal reads as many characters of `b` as
  // `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace quorel::text
