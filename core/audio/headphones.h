// The built-in table of measured headphone corrections (`Headphones`): 52 models with the source
// of each measurement and its correction in parametric-equaliser text, lookups by model name, and
// a guess of the model from an output device's name.
//
//   Headphones::names[0]                            // -> "AKG K371"
//   Headphones::correction("Sennheiser HD 600")     // -> preamp -6.3 and ten filters, the first
//                                                   //    a low shelf at 105 Hz +6.5 dB Q 0.7
//   Headphones::source("Sennheiser HD 600")         // -> "oratory1990"
//   Headphones::guess("My AirPods Pro")             // -> "Apple AirPods Pro"
//   Headphones::guess("Chu")                        // -> nullopt (a model part under 4 characters)
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "core/audio/headphone_correction.h"

namespace quorel::Headphones {

struct Entry {
  std::string_view name;    // the model as shown to the user, maker first
  std::string_view source;  // a short label naming where the measurement came from
  std::string_view text;    // the correction: a preamp line and ten filter lines

  friend constexpr bool operator==(const Entry&, const Entry&) = default;
};

inline constexpr std::size_t count = 52;

// The source label of the rows that carry no measured correction: their text is a neutral one
// (every gain 0 dB), so choosing such a model applies nothing.
inline constexpr std::string_view unmeasured = "unmeasured";

// The table, ordered by name ignoring case. Constant-initialised: nothing is built at run time.
extern const std::array<Entry, count> all;

// The names of `all`, in table order.
extern const std::array<std::string_view, count> names;

// The parsed correction of the entry whose name equals `named` exactly (case-sensitive), named
// like the entry; nothing for any other text. Parses the entry's text on every call.
[[nodiscard]] std::optional<HeadphoneCorrection> correction(std::string_view named);

// The source label of the entry whose name equals `of` exactly, or nothing.
[[nodiscard]] std::optional<std::string_view> source(std::string_view of);

// The model whose name best matches an output device's name, or nothing. Both are lower-cased
// (full Unicode mapping); an entry is a candidate when the device name contains its whole name,
// or else the name without its first word (the maker) when that has at least 4 characters. Of
// several candidates the longest name wins, the earlier one in the table on ties. O(entries ×
// length); allocates. The lower-cased names are built once, thread-safely, on the first call.
[[nodiscard]] std::optional<std::string_view> guess(std::string_view deviceName);

}  // namespace quorel::Headphones
