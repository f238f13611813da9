/*
 * Checks parseGains with two tables, one of lists it accepts and one of lists it refuses. Refused
 * rows compare the whole GainsError, so kind, item index and exact message are fixed together, and
 * rewording a message breaks them.
 */
#include "core/audio/eq.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorel {
namespace {

using Kind = EQ::GainsError::Kind;

// The last row exercises readNumber's syntax: 1e1 is 10 and -0x1p3 is -(1 × 2³) = -8. Gains are
// compared exactly, with no tolerance.
TEST(EQParseGains, ReadsListsOfUpToTenBands) {
  struct Row {
    std::string text;
    std::vector<float> gains;
  };
  const Row rows[] = {
      {"0", {0}},
      {"6,5,4", {6, 5, 4}},
      {" 6 ,\t-5.5, +4 ", {6, -5.5f, 4}},
      {"-12,12", {-12, 12}},  // the ends of the range are in it
      {"1,2,3,4,5,6,7,8,9,10", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"1e1,-0x1p3", {10, -8}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto gains = EQ::parseGains(row.text);
    // The message is evaluated only on failure, which matters because error() may not be called on
    // a result that holds a value.
    ASSERT_TRUE(gains.has_value()) << gains.error().message;
    EXPECT_EQ(*gains, row.gains);
  }
}

// Item indexes count from 0 while messages count bands from 1: "1,,2" fails at item 1, named band
// 2.
TEST(EQParseGains, NamesTheBadItem) {
  struct Row {
    std::string text;
    EQ::GainsError error;
  };
  const Row rows[] = {
      {"", {Kind::notANumber, 0, "band 1: \"\" is not a number"}},
      {"1,x", {Kind::notANumber, 1, "band 2: \"x\" is not a number"}},
      {"1,,2", {Kind::notANumber, 1, "band 2: \"\" is not a number"}},
      {"1,", {Kind::notANumber, 1, "band 2: \"\" is not a number"}},
      {"1,nan", {Kind::notANumber, 1, "band 2: \"nan\" is not a number"}},
      {"inf", {Kind::notANumber, 0, "band 1: \"inf\" is not a number"}},
      {"1;2", {Kind::notANumber, 0, "band 1: \"1;2\" is not a number"}},
      {"20,0", {Kind::outOfRange, 0, "gain 20 dB of band 1 (32 Hz) is outside -12 to 12 dB"}},
      {"0,0,-12.5", {Kind::outOfRange, 2, "gain -12.5 dB of band 3 (125 Hz) is outside -12 to 12 dB"}},
      {"0,0,0,0,0,0,0,0,0,12.01", {Kind::outOfRange, 9, "gain 12.01 dB of band 10 (16000 Hz) is outside -12 to 12 dB"}},
      {"1,1,1,1,1,1,1,1,1,1,1",
       {Kind::tooMany, 10, "\"1,1,1,1,1,1,1,1,1,1,1\" has 11 gains; the equaliser has 10 bands"}},
      // A word anywhere is reported before the count, and the count before the range.
      {"99,1,1,1,1,1,1,1,1,1,1", {Kind::tooMany, 10, "\"99,1,1,1,1,1,1,1,1,1,1\" has 11 gains; the equaliser has 10 bands"}},
      {"99,1,1,1,1,1,1,1,1,1,x", {Kind::notANumber, 10, "band 11: \"x\" is not a number"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto gains = EQ::parseGains(row.text);
    // Ends the test on an unexpected success, since error() below needs a failed result.
    ASSERT_FALSE(gains.has_value());
    EXPECT_EQ(gains.error(), row.error);
  }
}

}  // namespace
}  // namespace quorel
