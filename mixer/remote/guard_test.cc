#include "mixer/remote/guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorel {
namespace {

using namespace std::chrono_literals;

// The delay a peer gets at a time after the first failure.
struct Case {
  std::string_view peer;
  std::chrono::seconds at;
  std::chrono::seconds delay;
};

TEST(RemoteGuard, TenFailuresInAMinuteSlowThePeerDownUntilTheyAge) {
  RemoteGuard g;
  const auto t0 = RemoteGuard::Clock::time_point() + 1h;
  for (int i = 0; i < 9; ++i) g.failed("192.0.2.7", t0 + i * 1s);
  EXPECT_EQ(g.delay("192.0.2.7", t0 + 9s), 0s);
  g.failed("192.0.2.7", t0 + 9s);
  const Case cases[] = {
      {"192.0.2.7", 9s, RemoteGuard::delayTime},
      {"192.0.2.7", 59s, RemoteGuard::delayTime},  // the first failure is still within the minute
      {"192.0.2.7", 60s, 0s},                      // it has aged out: nine left
      {"192.0.2.8", 9s, 0s},                       // another peer is not affected
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.peer) + " at " + std::to_string(c.at.count()) + " s");
    EXPECT_EQ(g.delay(c.peer, t0 + c.at), c.delay);
  }
  // Spread out over more than a minute, failures never add up to ten.
  RemoteGuard slow;
  for (int i = 0; i < 30; ++i) slow.failed("p", t0 + i * 7s);
  EXPECT_EQ(slow.delay("p", t0 + 29 * 7s), 0s);
}

TEST(RemoteGuard, RemembersABoundedNumberOfPeers) {
  RemoteGuard g;
  const auto t0 = RemoteGuard::Clock::time_point() + 1h;
  for (int i = 0; i < 10; ++i) g.failed("loud", t0 + std::chrono::milliseconds(i));
  for (std::size_t i = 0; i < RemoteGuard::maxPeers + 10; ++i) g.failed("p" + std::to_string(i), t0 + 1s);
  EXPECT_EQ(g.peers(), RemoteGuard::maxPeers);
  // The quietest one was forgotten first (so many failures also exhaust the total budget, which
  // `delay` includes: its own part is what shows it was forgotten).
  EXPECT_EQ(g.peerDelay("loud", t0 + 2s), 0s);
  EXPECT_EQ(g.delay("loud", t0 + 2s), RemoteGuard::delayTime);
}

// Rotating source addresses gains nothing: after 100 failures in a minute from anywhere, every
// refused request waits, until the oldest of the hundred has aged out.
TEST(RemoteGuard, AllFailuresTogetherHaveABudget) {
  RemoteGuard g;
  const auto t0 = RemoteGuard::Clock::time_point() + 1h;
  for (std::size_t i = 0; i + 1 < RemoteGuard::maxTotalFailures; ++i) {
    g.failed("127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1), t0);
  }
  EXPECT_EQ(g.delay("127.9.9.9", t0 + 1s), 0s);  // 99: within the budget
  g.failed("127.9.9.8", t0 + 1s);
  const Case cases[] = {
      {"127.9.9.9", 1s, RemoteGuard::delayTime},   // a peer that never failed is refused slowly too
      {"127.0.0.1", 59s, RemoteGuard::delayTime},
      {"127.0.0.1", 60s, 0s},                      // the first 99 have aged out
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.peer) + " at " + std::to_string(c.at.count()) + " s");
    EXPECT_EQ(g.delay(c.peer, t0 + c.at), c.delay);
    EXPECT_EQ(g.peerDelay(c.peer, t0 + c.at), 0s);  // no peer failed ten times
  }
}

// One log line per interval, whatever the flood; the next line counts what was not logged, and
// names from outside are cut and made printable.
TEST(RemoteGuard, FailuresAreLoggedAsACountPerInterval) {
  RemoteGuard g;
  const auto t0 = RemoteGuard::Clock::time_point() + 1h;
  std::vector<std::string> lines;
  for (int i = 0; i < 1000; ++i) {
    const auto at = t0 + i * 25ms;  // 25 s in all
    if (auto line = g.failed("127.0.0." + std::to_string(i % 200), "wrong token (GET /state)", at)) {
      lines.push_back(*line);
    }
  }
  ASSERT_EQ(lines.size(), 3u);  // at 0 s, 10 s and 20 s
  EXPECT_EQ(lines[0], "127.0.0.0: wrong token (GET /state)");
  EXPECT_EQ(lines[1], "399 more refused (wrong or missing token) in the 10 s before; 127.0.0.0: wrong token (GET /state)");
  // The end of a burst is counted once its interval is over, even when no failure follows.
  EXPECT_EQ(g.unlogged(t0 + 25s), std::nullopt);  // within the interval of the last line (20 s)
  EXPECT_EQ(g.unlogged(t0 + 31s), "199 more refused (wrong or missing token) in the 11 s before");
  EXPECT_EQ(g.unlogged(t0 + 45s), std::nullopt);  // nothing left
  const std::string longPath = "wrong token (GET /" + std::string(1000, 'a') + "\n\x1b[2J)";
  auto line = g.failed("127.0.0.1", longPath, t0 + 45s);
  ASSERT_TRUE(line);
  EXPECT_LT(line->size(), 2 * RemoteGuard::maxLoggedBytes + 100);
  EXPECT_EQ(line->find('\n'), std::string::npos);
  EXPECT_EQ(line->find('\x1b'), std::string::npos);
  EXPECT_TRUE(line->ends_with("\u2026")) << *line;
}

}  // namespace
}  // namespace quorel
