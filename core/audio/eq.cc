/*
 * Turns a comma-separated list into gains in three stages: the number syntax of each item while
 * splitting, then the count, then the range. A list with several faults is reported by the
 * earliest stage that fails. Item syntax comes from readNumber, which accepts infinities and NaN,
 * so parseGains refuses those itself.
 */
#include "core/audio/eq.h"

#include <cmath>
#include <cstdio>

#include "core/audio/headphone_correction.h"
#include "core/text/text.h"

namespace quorel::EQ {

namespace {

// A number as messages show it: 20, -12.5, 1000.
std::string shown(float value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(value));
  return buf;
}

}  // namespace

std::expected<std::vector<float>, GainsError> parseGains(std::string_view text) {
  std::vector<float> gains;
  std::string_view rest = text;
  while (true) {
    // For the last item find gives npos, so substr takes the whole rest and the loop ends below.
    // "1," therefore has a second, empty item.
    const std::size_t comma = rest.find(',');
    const std::string_view item = text::trimmedSpaces(rest.substr(0, comma));
    const auto value = readNumber(item);
    // NaN has to stop here: both range comparisons below are false for it, so it would pass.
    if (!value || !std::isfinite(*value)) {
      return std::unexpected(GainsError{GainsError::Kind::notANumber, gains.size(),
                                        "band " + std::to_string(gains.size() + 1) + ": \"" + std::string(item) +
                                            "\" is not a number"});
    }
    gains.push_back(*value);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (gains.size() > static_cast<std::size_t>(bandCount)) {
    return std::unexpected(GainsError{GainsError::Kind::tooMany, static_cast<std::size_t>(bandCount),
                                      "\"" + std::string(text) + "\" has " + std::to_string(gains.size()) +
                                          " gains; the equaliser has " + std::to_string(bandCount) + " bands"});
  }
  // Runs after the count check, so i stays below bandCount when it picks from frequencies.
  for (std::size_t i = 0; i < gains.size(); ++i) {
    if (gains[i] < range.lowerBound || gains[i] > range.upperBound) {
      return std::unexpected(GainsError{GainsError::Kind::outOfRange, i,
                                        "gain " + shown(gains[i]) + " dB of band " + std::to_string(i + 1) + " (" +
                                            shown(frequencies[i]) + " Hz) is outside " + shown(range.lowerBound) +
                                            " to " + shown(range.upperBound) + " dB"});
    }
  }
  return gains;
}

}  // namespace quorel::EQ
