#include "mixer/control/subscriptions.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace quorel {
namespace {

using namespace std::chrono_literals;

TEST(Subscriptions, ABurstOfChangesBecomesOnePushPerInterval) {
  Subscriptions subs;
  const auto t0 = Subscriptions::Clock::time_point{} + 10s;
  EXPECT_FALSE(subs.changed(t0));  // nobody listens

  subs.subscribe(1, false);
  EXPECT_EQ(subs.changed(t0), t0);  // the first change goes out at once
  EXPECT_FALSE(subs.changed(t0));   // ... and carries the next ones until it has gone
  subs.pushed(t0);

  EXPECT_EQ(subs.changed(t0 + 5ms), t0 + Subscriptions::statusInterval);
  EXPECT_FALSE(subs.changed(t0 + 6ms));
  subs.pushed(t0 + Subscriptions::statusInterval);

  // After a quiet spell a change goes out at once again.
  const auto later = t0 + 1s;
  EXPECT_EQ(subs.changed(later), later);
}

TEST(Subscriptions, FollowsSubscribersAndTheirLevels) {
  Subscriptions subs;
  subs.subscribe(3, true);
  subs.subscribe(5, false);
  EXPECT_EQ(subs.all(), (std::vector<Subscriptions::Connection>{3, 5}));
  EXPECT_EQ(subs.withLevels(), (std::vector<Subscriptions::Connection>{3}));
  subs.subscribe(3, false);  // the window was hidden
  EXPECT_TRUE(subs.withLevels().empty());
  EXPECT_TRUE(subs.unsubscribe(5));
  EXPECT_FALSE(subs.unsubscribe(5));
  EXPECT_TRUE(subs.contains(3));
  EXPECT_FALSE(subs.empty());
}

TEST(Subscriptions, PushLines) {
  EXPECT_EQ(Subscriptions::statusPush(json::parse(R"({"connected":true})").value()), R"({"status":{"connected":true}})");
  EXPECT_EQ(Subscriptions::levelsPush({{"org.example.Radio", 0.42f},
                                       {"b", 2.0f},
                                       {"c", -1.0f},
                                       {"d", std::numeric_limits<float>::quiet_NaN()}}),
            R"({"levels":{"org.example.Radio":0.42,"b":1.0,"c":0.0,"d":0.0}})");
}

}  // namespace
}  // namespace quorel
