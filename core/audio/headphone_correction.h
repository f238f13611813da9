// Headphone corrections: a preamp and up to twelve peaking or shelving filters
// (`HeadphoneCorrection`, `CorrectionFilter`), their JSON form, and the reader of the published
// parametric-equaliser text format.
//
//   auto c = HeadphoneCorrection::parse("AKG K371",
//       "Preamp: -5.6 dB\n"
//       "Filter 1: ON LSC Fc 105 Hz Gain -2.7 dB Q 0.70\n"
//       "Filter 2: ON PK Fc 182 Hz Gain -2.3 dB\n"
//       "Filter 3: OFF PK Fc 900 Hz Gain 1.0 dB Q 2\n");
//   c->preamp       // -> -5.6
//   c->filters      // -> {lowShelf 105 Hz -2.7 dB Q 0.7, peaking 182 Hz -2.3 dB Q 0.71}
//   c->encode()     // -> {"name":"AKG K371","preamp":-5.6,"filters":[{"kind":"LSC","frequency":105.0,
//                   //     "gain":-2.7,"q":0.7},{"kind":"PK","frequency":182.0,"gain":-2.3,"q":0.71}]}
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_fwd.h"

namespace quorel {

struct CorrectionFilter {
  // The filter type; each case has a text code: "PK", "LSC", "HSC".
  enum class Kind { peaking, lowShelf, highShelf };

  Kind kind = Kind::peaking;
  float frequency = 0;  // centre or corner frequency, Hz
  float gain = 0;       // dB
  float q = 0;          // quality factor; for shelves the slope in alpha = sin w0 / (2Q)

  friend bool operator==(const CorrectionFilter&, const CorrectionFilter&) = default;

  // The text code of a kind: "PK", "LSC" or "HSC".
  static constexpr std::string_view rawValue(Kind kind) noexcept {
    switch (kind) {
      case Kind::lowShelf: return "LSC";
      case Kind::highShelf: return "HSC";
      case Kind::peaking: break;
    }
    return "PK";
  }

  // The kind of an exact, case-sensitive text code; nothing for any other text.
  [[nodiscard]] static constexpr std::optional<Kind> kindFrom(std::string_view rawValue) noexcept {
    if (rawValue == "PK") return Kind::peaking;
    if (rawValue == "LSC") return Kind::lowShelf;
    if (rawValue == "HSC") return Kind::highShelf;
    return std::nullopt;
  }
};

struct HeadphoneCorrection {
  static constexpr std::size_t maxFilters = 12;

  std::string name;                       // the headphone model or a name chosen by the user
  float preamp = 0;                       // dB, applied before the filters (normally negative)
  std::vector<CorrectionFilter> filters;  // applied in order

  HeadphoneCorrection() = default;
  // Keeps only the first `maxFilters` filters.
  HeadphoneCorrection(std::string name, float preamp, std::vector<CorrectionFilter> filters);

  friend bool operator==(const HeadphoneCorrection&, const HeadphoneCorrection&) = default;

  // Reads parametric-equaliser text, line by line:
  //   Preamp: -5.6 dB
  //   Filter 1: ON LSC Fc 105 Hz Gain -2.7 dB Q 0.70
  // Lines break at LF, VT, FF, CR, CR LF, U+0085, U+2028 and U+2029; words are separated by runs
  // of U+0020 only (a tab stays inside its word). A line whose first word is "Preamp:" followed by
  // a number sets the preamp (the last such line wins). A line whose first word is exactly "Filter"
  // is a filter when the word after the first "ON" is "PK", "LSC" or "HSC" and the words after the
  // first "Fc" and the first "Gain" are numbers; the Q is the number after the first "Q", else 0.71.
  // Numbers are whole words in strtof's syntax in the C locale (hexadecimal, infinities and NaN
  // included). Other lines are ignored; values are not range-checked. Returns nothing when no
  // filter line is usable, else a correction named `name` with the first 12 filters. O(n).
  [[nodiscard]] static std::optional<HeadphoneCorrection> parse(std::string_view name, std::string_view text);

  // What `parse` left out, for a reader that tells its user. Lines are numbered from 1 as an
  // editor numbers them (blank lines count; CR LF is one break).
  struct ParseNotes {
    struct Line {
      std::size_t number = 0;
      std::string text;    // the line as written
      std::string reason;  // why it was left out, e.g. "type \"LS\" is not PK, LSC or HSC"
      friend bool operator==(const Line&, const Line&) = default;
    };
    std::vector<Line> ignored;  // lines that are neither blank nor a usable preamp or filter
    std::vector<Line> cut;      // usable filter lines beyond the first `maxFilters`
  };

  // The same result, and the notes in `notes` (cleared first). Allocates the notes.
  [[nodiscard]] static std::optional<HeadphoneCorrection> parse(std::string_view name, std::string_view text,
                                                                ParseNotes& notes);

  // Strict JSON form {"name","preamp","filters":[{"kind","frequency","gain","q"}]}: all keys
  // required, kind codes exact, other keys ignored; the filter list is kept as stored, even
  // beyond 12. Written in field order; compact, or indented when `pretty`.
  [[nodiscard]] static json::Result<HeadphoneCorrection> decode(std::string_view bytes);
  std::string encode(bool pretty = false) const;

  // Why the JSON form cannot hold this correction (it has no NaN or infinities), naming the value:
  // "the preamp is inf", "filter 2 has a value that is not a finite number (frequency 1000, gain
  // nan, q 1)"; nothing when every value is finite.
  [[nodiscard]] std::optional<std::string> nonFinite() const;
};

// A word that reads as a number: the whole of `word` in the syntax of strtof in the C locale
// (optional sign; decimal or hexadecimal digits with an optional point and exponent; "inf",
// "infinity", "nan", "nan(chars)" in any case); nothing before or after. Overflow gives ±infinity,
// as strtof does. Nothing for any other word.
[[nodiscard]] std::optional<float> readNumber(std::string_view word);

template <>
struct json::Codec<CorrectionFilter::Kind> {
  [[nodiscard]] static json::Result<CorrectionFilter::Kind> read(const json::Node& node);
  static void write(json::Value& out, CorrectionFilter::Kind kind);
};

template <>
struct json::Codec<CorrectionFilter> {
  [[nodiscard]] static json::Result<CorrectionFilter> read(const json::Node& node);
  static void write(json::Value& out, const CorrectionFilter& filter);
};

template <>
struct json::Codec<HeadphoneCorrection> {
  [[nodiscard]] static json::Result<HeadphoneCorrection> read(const json::Node& node);
  static void write(json::Value& out, const HeadphoneCorrection& correction);
};

}  // namespace quorel
