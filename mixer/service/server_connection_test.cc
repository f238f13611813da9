/*
 * Checks the back-off's waits against a table of limits, with no timer or loop, since it only
 * computes durations.
 */
#include "mixer/service/server_connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorel {
namespace {

using namespace std::chrono_literals;

TEST(Backoff, DoublesUpToTheLongestAndStartsOverWhenReset) {
  struct Case {
    std::string name;
    std::chrono::milliseconds first, longest;
    std::vector<std::chrono::milliseconds> waits;
  };
  const Case cases[] = {
      {"the service's waits", 100ms, 2000ms, {100ms, 200ms, 400ms, 800ms, 1600ms, 2000ms, 2000ms}},
      {"a longest below the first", 500ms, 300ms, {300ms, 300ms}},
      {"first equal to longest", 250ms, 250ms, {250ms, 250ms, 250ms}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Backoff b(c.first, c.longest);
    // The second round runs on the same object after reset(): a wait left over from the first,
    // such as 2000 ms, would fail where 100 ms is expected.
    for (std::size_t round = 0; round < 2; ++round) {
      for (auto want : c.waits) EXPECT_EQ(b.next(), want);
      b.reset();
    }
  }
}

}  // namespace
}  // namespace quorel
