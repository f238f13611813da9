#include "core/text/text.h"

#include <algorithm>
#include <functional>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace quorel::text {

namespace {

icu::UnicodeString fromUTF8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

const icu::Normalizer2* nfc() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  return U_SUCCESS(status) ? n : nullptr;
}

// Next code point of well-formed or ill-formed UTF-8; ill-formed sequences give a negative value.
UChar32 next(std::string_view text, std::size_t& i) {
  int32_t pos = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()), c);
  i = static_cast<std::size_t>(pos);
  return c;
}

template <class IsSpace>
std::string_view trim(std::string_view text, IsSpace isSpace) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t i = begin;
    UChar32 c = next(text, i);
    if (c < 0 || !isSpace(c)) break;
    begin = i;
  }
  std::size_t end = text.size();
  while (end > begin) {
    int32_t pos = static_cast<int32_t>(end);
    UChar32 c;
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(begin), pos, c);
    if (c < 0 || !isSpace(c)) break;
    end = static_cast<std::size_t>(pos);
  }
  return text.substr(begin, end - begin);
}

}  // namespace

bool isASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string lowercased(std::string_view text) {
  if (isASCII(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  return toUTF8(fromUTF8(text).toLower(icu::Locale::getRoot()));
}

std::string canonical(std::string_view text) {
  if (isASCII(text)) return std::string(text);
  const icu::Normalizer2* n = nfc();
  icu::UnicodeString s = fromUTF8(text);
  if (n == nullptr) return toUTF8(s);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString normal = n->normalize(s, status);
  return U_SUCCESS(status) ? toUTF8(normal) : toUTF8(s);
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (isASCII(a) && isASCII(b)) return a == b;
  return canonical(a) == canonical(b);
}

bool CanonicalLess::operator()(std::string_view a, std::string_view b) const {
  if (isASCII(a) && isASCII(b)) return a < b;
  return canonical(a) < canonical(b);
}

std::size_t CanonicalHash::operator()(std::string_view text) const {
  if (isASCII(text)) return std::hash<std::string_view>{}(text);
  return std::hash<std::string>{}(canonical(text));
}

std::size_t graphemeCount(std::string_view text) {
  if (text.empty()) return 0;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  icu::UnicodeString s = fromUTF8(text);
  if (U_FAILURE(status) || !it) return static_cast<std::size_t>(s.countChar32());
  it->setText(s);
  std::size_t count = 0;
  for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++count;
  return count;
}

std::string_view trimmed(std::string_view text) {
  return trim(text, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
}

std::string_view trimmedSpaces(std::string_view text) {
  return trim(text, [](UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; });
}

bool isValidUTF8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    if (next(bytes, i) < 0) return false;
  }
  return true;
}

std::string repairedUTF8(std::string_view bytes) {
  if (isValidUTF8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t start = i;
    if (next(bytes, i) < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(start, i - start));
    }
  }
  return out;
}

std::string_view cutUTF8(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t n = maxBytes;
  constexpr unsigned char continuationMask = 0xC0, continuation = 0x80;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & continuationMask) == continuation) --n;
  return text.substr(0, n);
}

std::string forLog(std::string_view text, std::size_t maxBytes) {
  const std::string_view kept = cutUTF8(text, maxBytes);
  std::string out = printable(kept);
  if (kept.size() < text.size()) out += "\u2026";
  return out;
}

std::string printable(std::string_view text) {
  const std::string repaired = repairedUTF8(text);
  std::string out;
  out.reserve(repaired.size());
  for (std::size_t i = 0; i < repaired.size(); ++i) {
    const auto c = static_cast<unsigned char>(repaired[i]);
    if (c < 0x20 || c == 0x7F) {
      out += "\uFFFD";
    } else if (c == 0xC2 && i + 1 < repaired.size() && static_cast<unsigned char>(repaired[i + 1]) < 0xA0) {
      out += "\uFFFD";  // U+0080 to U+009F: C2 80 to C2 9F
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string withoutBidiControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const UChar32 c = next(text, i);
    if (c >= 0 && u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL)) continue;
    out.append(text.substr(start, i - start));
  }
  return out;
}

}  // namespace quorel::text

namespace quorel::text {

namespace {

// Calls `cluster(utf8, width)` for each grapheme cluster of `text`, in order, until it returns false.
template <class F>
void forEachCluster(std::string_view text, F cluster) {
  if (text.empty()) return;
  const icu::UnicodeString s = fromUTF8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) return;
  it->setText(s);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    std::size_t width = 1;
    bool wide = false;
    const UChar32 first = s.char32At(start);
    for (int32_t i = start; i < end; i = s.moveIndex32(i, 1)) {
      const UChar32 c = s.char32At(i);
      const int eaw = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
      if (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH || u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION) ||
          c == 0xFE0F)
        wide = true;
    }
    if (u_charType(first) == U_CONTROL_CHAR) width = 0;
    else if (wide) width = 2;
    std::string utf8;
    s.tempSubStringBetween(start, end).toUTF8String(utf8);
    if (!cluster(utf8, width)) return;
  }
}

}  // namespace

std::size_t terminalWidth(std::string_view text) {
  std::size_t total = 0;
  forEachCluster(text, [&](const std::string&, std::size_t width) {
    total += width;
    return true;
  });
  return total;
}

std::string fittedToWidth(std::string_view text, std::size_t columns) {
  if (terminalWidth(text) <= columns) return std::string(text);
  if (columns == 0) return {};
  std::string out;
  std::size_t used = 0;
  forEachCluster(text, [&](const std::string& cluster, std::size_t width) {
    if (used + width + 1 > columns) return false;  // keep one column for the ellipsis
    out += cluster;
    used += width;
    return true;
  });
  return out + "…";
}

}  // namespace quorel::text
