/*
 * Turns the text form of a headphone correction, a preamp line and filter lines, into a
 * HeadphoneCorrection, and converts the same object to and from JSON. Both `parse` overloads go
 * through `read`, which splits the text at line breaks and hands each line's words to `filterLine`
 * or `readNumber`; a line that doesn't fit is skipped, and reported only when the caller passed
 * notes. A text without a usable filter gives nothing. Non-finite numbers can get through the text
 * path, and `nonFinite` is what finds them afterwards. `encode` and `decode` work through the
 * Codec specialisations at the end.
 */
#include "core/audio/headphone_correction.h"

#include <locale.h>
#include <stdlib.h>  // strtof_l

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "core/json/json.h"
#include "core/text/lexical.h"

namespace quorel {

HeadphoneCorrection::HeadphoneCorrection(std::string name_, float preamp_, std::vector<CorrectionFilter> filters_)
    : name(std::move(name_)), preamp(preamp_), filters(std::move(filters_)) {
  // Keeps the first maxFilters filters and drops the rest, so a longer list is shortened without
  // an error.
  if (filters.size() > maxFilters) filters.resize(maxFilters);
}

// Accepts a word only if strtof consumes all of it: "-3.5" gives -3.5, while "6dB" stops after one
// of three characters and gives nothing. What strtof itself accepts also passes, including "inf",
// "nan" and hexadecimal, and "1e99" overflows to infinity, so a returned value need not be finite.
std::optional<float> readNumber(std::string_view word) {
  // strtof would skip leading white space; a number must start the word.
  if (word.empty()) return std::nullopt;
  switch (word.front()) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': return std::nullopt;
    default: break;
  }
  // The "C" locale object is static in glibc: this neither allocates nor fails in practice.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
  // Without the "C" locale the decimal separator would follow the program's locale, so a failure
  // to get it refuses the number.
  if (cLocale == locale_t{}) return std::nullopt;
  const std::string copy(word);  // strtof needs a terminated text; an embedded NUL ends the number early
  char* end = nullptr;
  const float value = strtof_l(copy.c_str(), &end, cLocale);
  // Also catches a word with no number at all, where strtof leaves `end` at the start.
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

namespace {

// True at a line break: LF, VT, FF, CR, U+0085 (C2 85), U+2028 (E2 80 A8), U+2029 (E2 80 A9).
// Returns the break's length in bytes, or 0.
std::size_t lineBreakAt(std::string_view text, std::size_t i) {
  // The cast matters where char is signed: 0xC2 would otherwise be negative and match no case
  // below.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  switch (byte(i)) {
    case '\n': case '\v': case '\f': return 1;
    // CR LF counts as one break of two bytes; taken as two, it would add an empty line and shift
    // the line numbers in the notes.
    case '\r': return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    case 0xC2: return i + 1 < text.size() && byte(i + 1) == 0x85 ? 2 : 0;
    case 0xE2:
      return i + 2 < text.size() && byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9) ? 3 : 0;
    default: return 0;
  }
}

using Words = std::vector<std::string_view>;

// The word after the first occurrence of `keyword`, or nothing when it is missing or last.
std::optional<std::string_view> after(const Words& w, std::string_view keyword) {
  // Compares whole words, case included. In "Filter 1: ON PK Fc 105 Hz Gain -3 dB", the word after
  // "Fc" is "105"; the units are never looked at.
  const auto it = std::find(w.begin(), w.end(), keyword);
  if (it == w.end() || it + 1 == w.end()) return std::nullopt;
  return *(it + 1);
}

std::string quoted(std::string_view word) { return "\"" + std::string(word) + "\""; }

// The number after `keyword`; when there is none and `why` is given, the reason in it.
std::optional<float> numberAfter(const Words& w, std::string_view keyword, std::string_view what, std::string* why) {
  const auto word = after(w, keyword);
  if (!word) {
    if (why) *why = "no " + std::string(what) + " (" + std::string(keyword) + " and a number)";
    return std::nullopt;
  }
  auto number = readNumber(*word);
  if (!number && why) *why = std::string(what) + " " + quoted(*word) + " is not a number";
  return number;
}

// Checks type, frequency and gain in that order and stops at the first that fails, so `why` names
// a single reason. Q is optional: missing or unreadable, it becomes 0.71 and leaves no reason
// behind.
std::optional<CorrectionFilter> filterLine(const Words& w, std::string* why) {
  const auto code = after(w, "ON");
  if (!code) {
    if (why) {
      *why = std::find(w.begin(), w.end(), "ON") != w.end() ? "no type after ON"
             : std::find(w.begin(), w.end(), "OFF") != w.end() ? "the filter is switched off"
                                                                 : "no ON and type";
    }
    return std::nullopt;
  }
  const auto kind = CorrectionFilter::kindFrom(*code);
  if (!kind) {
    if (why) *why = "type " + quoted(*code) + " is not PK, LSC or HSC";
    return std::nullopt;
  }
  const auto frequency = numberAfter(w, "Fc", "frequency", why);
  if (!frequency) return std::nullopt;
  const auto gain = numberAfter(w, "Gain", "gain", why);
  if (!gain) return std::nullopt;
  return CorrectionFilter{*kind, *frequency, *gain, numberAfter(w, "Q", "Q", nullptr).value_or(0.71f)};
}

// Reads the text line by line; with `notes`, also says what it left out.
std::optional<HeadphoneCorrection> read(std::string_view name, std::string_view text,
                                        HeadphoneCorrection::ParseNotes* notes) {
  float preamp = 0;
  std::vector<CorrectionFilter> filters;
  std::size_t number = 0;
  std::string why;
  auto readLine = [&](std::string_view line) {
    // Blank lines are counted too, so the numbers in the notes match the lines of the text.
    ++number;
    const Words w = text::words(line);
    if (w.empty()) return;
    why.clear();
    // A null reason spares `filterLine` from building messages nobody will read.
    std::string* reason = notes ? &why : nullptr;
    if (w[0] == "Preamp:") {
      if (w.size() < 2) {
        why = "no value after Preamp:";
      } else if (auto p = readNumber(w[1])) {
        // With several readable preamp lines the last one wins; with none the preamp stays 0.
        preamp = *p;
        return;
      } else {
        why = "preamp " + quoted(w[1]) + " is not a number";
      }
    } else if (w[0] == "Filter") {
      if (auto f = filterLine(w, reason)) {
        // Filters past the limit are still appended; the constructor cuts them off at the end, and
        // the note here records each one.
        filters.push_back(*f);
        if (notes && filters.size() > HeadphoneCorrection::maxFilters)
          notes->cut.push_back({number, std::string(line), "more than " + std::to_string(HeadphoneCorrection::maxFilters) + " filters"});
        return;
      }
    } else {
      why = w[0] == "Filter:" ? "write \"Filter 1:\" or \"Filter\", not \"Filter:\""
                              : "not a Preamp: or Filter line";
    }
    // Reached only by lines that were not used, since every accepted line has returned above.
    if (notes) notes->ignored.push_back({number, std::string(line), why});
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t n = lineBreakAt(text, i)) {
      readLine(text.substr(start, i - start));
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  // The last line need not end in a break. After a final break, or for an empty text, this passes
  // an empty line.
  readLine(text.substr(start));
  // A preamp alone is not enough for a result.
  if (filters.empty()) return std::nullopt;
  return HeadphoneCorrection(std::string(name), preamp, std::move(filters));
}

}  // namespace

std::optional<HeadphoneCorrection> HeadphoneCorrection::parse(std::string_view name, std::string_view text) {
  return read(name, text, nullptr);
}

std::optional<HeadphoneCorrection> HeadphoneCorrection::parse(std::string_view name, std::string_view text,
                                                              ParseNotes& notes) {
  // Clears what an earlier parse left in `notes`. They stay filled when the result is nothing, so
  // the caller can still show why.
  notes = {};
  return read(name, text, &notes);
}

json::Result<HeadphoneCorrection> HeadphoneCorrection::decode(std::string_view bytes) {
  return json::decode<HeadphoneCorrection>(bytes);
}

std::string HeadphoneCorrection::encode(bool pretty) const { return json::encode(*this, pretty); }

// Describes the first non-finite value, preamp before filters, or returns nothing when all are
// finite. Filters are numbered from 1 in the message.
std::optional<std::string> HeadphoneCorrection::nonFinite() const {
  const auto number = [](float value) {
    char buf[32];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
  };
  if (!std::isfinite(preamp)) return "the preamp is " + number(preamp);
  for (std::size_t i = 0; i < filters.size(); ++i) {
    const CorrectionFilter& f = filters[i];
    if (!std::isfinite(f.frequency) || !std::isfinite(f.gain) || !std::isfinite(f.q)) {
      return "filter " + std::to_string(i + 1) + " has a value that is not a finite number (frequency " +
             number(f.frequency) + ", gain " + number(f.gain) + ", q " + number(f.q) + ")";
    }
  }
  return std::nullopt;
}

json::Result<CorrectionFilter::Kind> json::Codec<CorrectionFilter::Kind>::read(const json::Node& node) {
  // The type is tested first because the next line takes a reference to the node's string.
  if (!node.value().is_string()) return std::unexpected(node.expected("a filter kind (\"PK\", \"LSC\" or \"HSC\")"));
  const auto& code = node.value().get_ref<const std::string&>();
  if (auto kind = CorrectionFilter::kindFrom(code)) return *kind;
  return std::unexpected(node.error("unknown filter kind \"" + code + "\" (expected \"PK\", \"LSC\" or \"HSC\")"));
}

void json::Codec<CorrectionFilter::Kind>::write(json::Value& out, CorrectionFilter::Kind kind) {
  out = std::string(CorrectionFilter::rawValue(kind));
}

// Asks for all four fields, q included, unlike the text form with its default Q.
json::Result<CorrectionFilter> json::Codec<CorrectionFilter>::read(const json::Node& node) {
  CorrectionFilter f;
  json::Fields fields(node);
  fields.required("kind", f.kind).required("frequency", f.frequency).required("gain", f.gain).required("q", f.q);
  return fields.result(f);
}

void json::Codec<CorrectionFilter>::write(json::Value& out, const CorrectionFilter& f) {
  // The keys must stay the same as those `read` asks for, or encoded filters could not be decoded.
  json::Object(out).field("kind", f.kind).field("frequency", f.frequency).field("gain", f.gain).field("q", f.q);
}

json::Result<HeadphoneCorrection> json::Codec<HeadphoneCorrection>::read(const json::Node& node) {
  HeadphoneCorrection c;
  json::Fields f(node);
  f.required("name", c.name).required("preamp", c.preamp).required("filters", c.filters);
  return f.result(std::move(c));
}

void json::Codec<HeadphoneCorrection>::write(json::Value& out, const HeadphoneCorrection& c) {
  json::Object(out).field("name", c.name).field("preamp", c.preamp).field("filters", c.filters);
}

}  // namespace quorel
