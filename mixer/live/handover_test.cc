#include "mixer/live/handover.h"

#include <thread>

#include <gtest/gtest.h>

namespace quorel {
namespace {

struct Triple {
  long a = 0, b = 0, c = 0;
};

TEST(LatestValue, FetchTakesOnlyTheNewestValue) {
  LatestValue<Triple> value(Triple{1, 1, 1});
  EXPECT_FALSE(value.fetch());
  EXPECT_EQ(value.current().a, 1);
  value.publish({2, 2, 2});
  value.publish({3, 3, 3});
  ASSERT_TRUE(value.fetch());
  EXPECT_EQ(value.current().a, 3);
  EXPECT_FALSE(value.fetch());
  EXPECT_EQ(value.current().a, 3);
  value.publish({4, 4, 4});
  ASSERT_TRUE(value.fetch());
  EXPECT_EQ(value.current().c, 4);
}

// A reader on another thread never sees a value half-written, nor an older one after a newer.
TEST(LatestValue, ValuesCrossThreadsWhole) {
  constexpr long count = 200000;
  LatestValue<Triple> value;
  std::thread writer([&] {
    for (long n = 1; n <= count; ++n) value.publish({n, 2 * n, 3 * n});
  });
  long last = 0;
  while (last < count) {
    if (!value.fetch()) continue;
    const Triple t = value.current();
    ASSERT_EQ(t.b, 2 * t.a);
    ASSERT_EQ(t.c, 3 * t.a);
    ASSERT_GT(t.a, last);
    last = t.a;
  }
  writer.join();
}

// Counts live instances, to see that every object offered is freed exactly once.
struct Counted {
  static inline int alive = 0;
  int id;
  explicit Counted(int i) : id(i) { ++alive; }
  ~Counted() { --alive; }
};

TEST(Exchange, SwapsInTheNewestOfferAndHandsTheOldOneBack) {
  {
    Exchange<Counted> exchange;
    EXPECT_EQ(exchange.current(), nullptr);
    exchange.offer(std::make_unique<Counted>(1));
    EXPECT_TRUE(exchange.pending());
    ASSERT_NE(exchange.current(), nullptr);
    EXPECT_EQ(exchange.current()->id, 1);
    EXPECT_FALSE(exchange.pending());

    // Two offers before the real-time side looks: the first is dropped (and freed) unseen.
    exchange.offer(std::make_unique<Counted>(2));
    exchange.offer(std::make_unique<Counted>(3));
    EXPECT_EQ(Counted::alive, 2);
    EXPECT_EQ(exchange.current()->id, 3);
    EXPECT_EQ(Counted::alive, 2);  // 1 is put aside, not freed on the real-time side

    // A new offer waits while the replaced object has not been reclaimed.
    exchange.offer(std::make_unique<Counted>(4));  // offer() reclaims 1 first
    EXPECT_EQ(Counted::alive, 2);
    EXPECT_EQ(exchange.current()->id, 4);
    EXPECT_EQ(exchange.current()->id, 4);
  }
  EXPECT_EQ(Counted::alive, 0);
}

}  // namespace
}  // namespace quorel
