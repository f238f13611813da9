// Reading the ten-band equaliser's gains from text (`EQ::parseGains`): a list of band gains in dB
// separated by commas, band 1 (32 Hz) first, each within EQ::range. Bands past the list stay flat.
//
//   EQ::parseGains("6, 5,4")                 // -> {6, 5, 4}
//   EQ::parseGains("0,20").error()
//       // -> {outOfRange, item 1, "gain 20 dB of band 2 (64 Hz) is outside -12 to 12 dB"}
//   EQ::parseGains("1,x").error()            // -> {notANumber, item 1, "band 2: \"x\" is not a number"}
//   EQ::parseGains("1,1,1,1,1,1,1,1,1,1,1").error()
//       // -> {tooMany, item 10, "\"1,1,1,1,1,1,1,1,1,1,1\" has 11 gains; the equaliser has 10 bands"}
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/audio/biquad.h"

namespace quorel::EQ {

// Why a list of gains was refused: what, the bad item (0 for band 1; for too many gains, the first
// one past the last band) and a message naming it.
struct GainsError {
  enum class Kind {
    notANumber,  // an item is not a finite number (readNumber), the empty text included
    tooMany,     // more items than bands
    outOfRange   // a gain outside EQ::range
  };
  Kind kind = Kind::notANumber;
  std::size_t item = 0;
  std::string message;

  friend bool operator==(const GainsError&, const GainsError&) = default;
};

// The gains of a list "g1,…,gN", 1 ≤ N ≤ bandCount: each item a number in readNumber's syntax
// (spaces and tabs around it allowed) within EQ::range, ends included. An item that is no number is
// the error first (the first such, in list order), then a list longer than bandCount, then the
// first gain out of range.
// Allocates the result; O(length of the text).
[[nodiscard]] std::expected<std::vector<float>, GainsError> parseGains(std::string_view text);

}  // namespace quorel::EQ
