#include "core/safety/duration.h"

#include <limits>

#include <gtest/gtest.h>

namespace quorel {
namespace {

TEST(Duration, ShortTexts) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, const char*> cases[] = {
      {0, "0m"},           {59.9, "0m"},        {60, "1m"},       {3599, "59m"},
      {3600, "1h"},        {5400, "1h 30m"},    {7260, "2h 1m"},  {86400 * 3 + 60, "72h 1m"},
      {-59, "0m"},         {-300, "-5m"},       {-5400, "-90m"},  // the minutes form keeps the sign
      {std::numeric_limits<double>::quiet_NaN(), "0m"},
      {inf, "153722867280912930h 7m"},          {1e300, "153722867280912930h 7m"},
      {-inf, "-9223372036854775808m"},          {-1e300, "-9223372036854775808m"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(Duration::short_(seconds), text) << seconds;
}

}  // namespace
}  // namespace quorel
