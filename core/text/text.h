// The one Unicode module: case mapping, canonical equivalence, grapheme clusters, white space
// and UTF-8 repair, over ICU. Texts are UTF-8; invalid bytes read as U+FFFD.
//
//   text::lowercased("ÉCOLE Straße")                   // -> "école straße"
//   text::canonicallyEqual("e\u0301", "\u00e9")         // -> true
//   text::graphemeCount("e\u0301🇩🇪")                   // -> 2
//   text::trimmed(" \t\u2028Hi\u00a0\n")                // -> "Hi"
//   std::map<std::string, int, text::CanonicalLess> m;  // keys equal by canonical equivalence
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorel::text {

// Full Unicode lower-case mapping (root locale, so "İ" becomes "i̇" and "ẞ" "ß"). Allocates.
std::string lowercased(std::string_view text);

// True when both texts are canonically equivalent (equal after NFC). No allocation for ASCII.
bool canonicallyEqual(std::string_view a, std::string_view b);

// The NFC form: one representative per canonical-equivalence class.
std::string canonical(std::string_view text);

// Orders texts by their NFC forms, so that canonically equivalent keys are one key.
struct CanonicalLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// Hash and equality for unordered containers keyed by canonically equivalent texts.
struct CanonicalHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const;
};
struct CanonicalEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return canonicallyEqual(a, b); }
};

// The number of extended grapheme clusters (user-perceived characters). O(n).
std::size_t graphemeCount(std::string_view text);

// The text without leading and trailing Unicode white space and line breaks (the White_Space
// property: Zs, tab, U+000A to U+000D, U+0085, U+2028, U+2029). A view into `text`.
std::string_view trimmed(std::string_view text);

// The text without leading and trailing Zs characters and tabs (line breaks stay). A view into `text`.
std::string_view trimmedSpaces(std::string_view text);

// True when `bytes` is well-formed UTF-8.
bool isValidUTF8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD (one per maximal subpart, as
// the Unicode standard recommends). Returns the input unchanged when it is well-formed.
std::string repairedUTF8(std::string_view bytes);

// True for a pure ASCII text.
bool isASCII(std::string_view text);

// The longest start of `text` of at most `maxBytes` bytes that ends on a character boundary:
// a UTF-8 sequence the limit would cut is left out whole. utf8Prefix("héllo", 2) -> "h".
// No allocation; O(1) (at most three bytes are looked at).
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);

// `text` fit to show: ill-formed UTF-8 and control characters (C0 including tab and line feed,
// DEL, C1) each become U+FFFD, so a name can neither send escape sequences nor break a line.
// printable("Tab\x1b[2J") -> "Tab\uFFFD[2J". Returns the input unchanged when there is nothing
// to replace. O(n).
std::string printable(std::string_view text);

// `text` without the explicit bidirectional formatting characters (the Bidi_Control property:
// U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), for output that has no way to
// isolate them, such as a terminal line: an unclosed override there would reverse the rest of
// the line. Letters keep their own direction. Expects valid UTF-8 (ill-formed bytes are kept). O(n).
std::string withoutBidiControls(std::string_view text);

}  // namespace quorel::text

namespace quorel::text {

// The number of terminal columns `text` takes: per grapheme cluster 2 when it is East Asian wide
// or fullwidth or drawn as an emoji (Emoji_Presentation, or a variation selector 16 in it), 0 for
// a control character, 1 otherwise. O(n).
std::size_t terminalWidth(std::string_view text);

// `text` if it fits `columns`; otherwise the longest run of whole grapheme clusters from its start
// that fits together with a trailing "…", followed by "…". Allocates.
std::string fittedToWidth(std::string_view text, std::size_t columns);

}  // namespace quorel::text
