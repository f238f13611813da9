/*
 * Resolves a typed name against a list, and words the error message when nothing fits. Matching
 * accepts an exact name first and otherwise names equal apart from case and canonical form.
 * Suggestions rest on an edit distance over code points, taken after case and separators are
 * removed. The message builder searches the display names and then the last parts of the keys, and
 * lists the candidates when neither search finds anything close.
 */
#include "core/text/names.h"

#include <algorithm>
#include <string>
#include <tuple>

#include <unicode/utf8.h>

#include "core/text/text.h"

namespace quorel::text {

namespace {

std::u32string codePoints(std::string_view text) {
  std::u32string out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT gives a negative value for ill-formed bytes. They are mapped above 0x10FFFF, the
    // last code point, so a bad 0xFF becomes 0x1100FF: it equals the same bad byte elsewhere but
    // no real character.
    out.push_back(c >= 0 ? static_cast<char32_t>(c) : static_cast<char32_t>(0x110000 + bytes[start]));
  }
  return out;
}

// Optimal string alignment distance over code points, two rows of the table kept.
std::size_t distance(const std::u32string& a, const std::u32string& b) {
  // While row i is filled, `previous` holds row i-1 and `before` row i-2, which the swap of
  // neighbours needs. `previous` starts as row 0, where reaching j characters from nothing costs j
  // insertions.
  std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      // Two neighbours in exchanged order cost one edit: "ab" against "ba" takes before[0] + 1 =
      // 1, where two substitutions would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        current[j] = std::min(current[j], before[j - 2] + 1);
    }
    // The swaps move the finished row into `previous` and the oldest one into `current` to be
    // overwritten. That is why the result is read from `previous`, also when `a` is empty and the
    // loop never runs.
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[b.size()];
}

// The form compared for suggestions: lower-cased, canonical, without separators.
std::u32string comparable(std::string_view text) {
  std::u32string out = codePoints(canonical(lowercased(text)));
  std::erase_if(out, [](char32_t c) { return c == U' ' || c == U'-' || c == U'_'; });
  return out;
}

}  // namespace

// Nothing is folded here, unlike in `similarNames`: "A" and "a" are one edit apart.
std::size_t editDistance(std::string_view a, std::string_view b) { return distance(codePoints(a), codePoints(b)); }

std::vector<std::size_t> matchingNames(std::string_view input, std::span<const std::string_view> names) {
  const auto exact = std::find(names.begin(), names.end(), input);
  // An exact match is returned alone, so "music" still selects one entry when "Music" is in the
  // list as well. Without it, both would be found below.
  if (exact != names.end()) return {static_cast<std::size_t>(exact - names.begin())};
  const std::string folded = lowercased(input);
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (canonicallyEqual(lowercased(names[i]), folded)) found.push_back(i);
  }
  return found;
}

std::vector<std::string_view> similarNames(std::string_view input, std::span<const std::string_view> names,
                                           std::size_t limit) {
  const std::u32string wanted = comparable(input);
  // Input made only of spaces, hyphens and underscores has nothing left to compare.
  if (wanted.empty()) return {};
  // One edit is allowed up to 7 code points, two from 8 and three from 12.
  const std::size_t allowed = std::max<std::size_t>(1, wanted.size() / 4);
  std::vector<std::tuple<std::size_t, std::size_t>> near;  // distance, position
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::u32string whole = comparable(names[i]);
    const std::size_t space = names[i].find(' ');
    std::size_t d = distance(wanted, whole);
    // The name is also tried without its first word, so "speakers" matches "MacBook Speakers" at
    // distance 0.
    if (space != std::string_view::npos) d = std::min(d, distance(wanted, comparable(names[i].substr(space + 1))));
    // A name that contains the input counts as just within reach, ranking behind closer ones:
    // "book" in "MacBook Speakers" gets distance 1. Inputs under three code points are left out,
    // since they occur inside too many names.
    if (d > allowed && wanted.size() >= 3 && whole.find(wanted) != std::u32string::npos) d = allowed;
    if (d <= allowed) near.emplace_back(d, i);
  }
  std::stable_sort(near.begin(), near.end());
  std::vector<std::string_view> out;
  for (const auto& [d, i] : near) {
    // Entries are sorted by distance, then by list position. Once the nearest is at distance 0,
    // the first entry with a larger distance ends the list.
    if (out.size() == limit || (d > 0 && std::get<0>(near.front()) == 0)) break;
    out.push_back(names[i]);
  }
  return out;
}

namespace {

std::string quoted(const Named& named) {
  std::string out = "\"" + std::string(named.name) + "\"";
  if (!named.key.empty() && named.key != named.name) out += " (" + std::string(named.key) + ")";
  return out;
}

std::string joined(const std::vector<std::string>& items, std::string_view last) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // `last` goes before the final item only: "a", "b" and "c" with " or " give "a, b or c".
    if (i > 0) out += i + 1 == items.size() ? last : std::string_view(", ");
    out += items[i];
  }
  return out;
}

// The part of a key after its last dot ("org.example.Music" -> "Music"): keys in reverse-DNS or
// dotted form share their beginnings, which says nothing about what was meant.
std::string_view lastPart(std::string_view key) {
  const auto dot = key.rfind('.');
  return dot == std::string_view::npos ? key : key.substr(dot + 1);
}

}  // namespace

std::string unknownName(const NameKind& kind, std::string_view input, std::span<const Named> candidates) {
  std::string out = "unknown " + std::string(kind.kind) + ": " + std::string(input) + " — ";
  if (candidates.empty()) return out + std::string(kind.none);
  std::vector<std::string_view> names, keys;
  for (const Named& c : candidates) {
    names.push_back(c.name);
    // `names` and `keys` get one entry per candidate, so a position in either is also a position
    // in `candidates`. A candidate without a key is represented by its name.
    keys.push_back(lastPart(c.key.empty() ? c.name : c.key));
  }
  std::vector<std::string> near;
  std::vector<std::size_t> taken;
  // The candidate a suggestion belongs to (the view points into `list`), each once.
  auto take = [&](const std::vector<std::string_view>& list, std::string_view similar) {
    const auto at = std::find_if(list.begin(), list.end(), [&](std::string_view n) {
      // Compares address and length, not text: "org.a.Music" and "org.b.Music" both end in
      // "Music", and a text comparison would find the first one twice.
      return n.data() == similar.data() && n.size() == similar.size();
    });
    if (at == list.end()) return;
    const auto index = static_cast<std::size_t>(at - list.begin());
    if (std::find(taken.begin(), taken.end(), index) != taken.end()) return;
    taken.push_back(index);
    near.push_back(quoted(candidates[index]));
  };
  for (std::string_view similar : similarNames(input, names)) take(names, similar);
  // Runs second, so suggestions by name come first, and a candidate already taken by name is not
  // repeated. Cutting the input the same way lets "org.example.Musik" be compared as "Musik".
  for (std::string_view similar : similarNames(lastPart(input), keys)) take(keys, similar);
  if (!near.empty()) return out + "did you mean " + joined(near, " or ") + "?";
  std::vector<std::string> all;
  for (const Named& c : candidates) all.push_back(quoted(c));
  return out + std::string(kind.list) + ": " + joined(all, ", ");
}

}  // namespace quorel::text
