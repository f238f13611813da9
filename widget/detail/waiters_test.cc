#include "widget/detail/waiters.h"

#include <gtest/gtest.h>

#include <array>

namespace quorel::detail {
namespace {

using namespace std::chrono_literals;
using Phase = Waiter::Phase;

// Which connection gives way, in turn, for connections entered in this order (one second apart).
TEST(Waiters, WhoGivesWay) {
  struct Row {
    std::string name;
    std::vector<Phase> phases;    // entered in this order
    std::vector<int> sheddings;  // the indexes that give way, in turn, until none can
  };
  const Row rows[] = {
      {"idle ones first, oldest first", {Phase::partial, Phase::idle, Phase::idle}, {1, 2, 0}},
      {"then partial heads, oldest first", {Phase::partial, Phase::busy, Phase::partial}, {0, 2}},
      {"busy and streaming never", {Phase::busy, Phase::streaming}, {}},
  };
  const auto t0 = Waiter::Clock::time_point{} + 1000h;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Waiters w;
    std::array<Waiter, 4> c;
    for (std::size_t i = 0; i < row.phases.size(); ++i) w.enter(c[i], row.phases[i], t0 + i * 1s);
    std::vector<int> got;
    while (Waiter* next = w.sheddable()) {
      got.push_back(static_cast<int>(next - c.data()));
      Waiters::leave(*next);
    }
    EXPECT_EQ(got, row.sheddings);
  }
}

// Deadlines run from the start of each phase; streams have none; a connection that moves on
// starts again.
TEST(Waiters, Deadlines) {
  const auto t0 = Waiter::Clock::time_point{} + 1000h;
  Waiters w;
  Waiter a, b, s;
  EXPECT_EQ(w.nextDeadline(5s), std::nullopt);
  w.enter(s, Phase::streaming, t0);
  EXPECT_EQ(w.nextDeadline(5s), std::nullopt);
  EXPECT_FALSE(w.anyTimed());
  w.enter(a, Phase::idle, t0);
  w.enter(b, Phase::busy, t0 + 2s);
  EXPECT_EQ(w.nextDeadline(5s), t0 + 5s);
  EXPECT_EQ(w.expired(t0 + 4s, 5s), nullptr);
  EXPECT_EQ(w.expired(t0 + 5s, 5s), &a);
  w.enter(a, Phase::partial, t0 + 5s);  // a byte arrived: a new phase
  EXPECT_EQ(w.nextDeadline(5s), t0 + 7s);
  EXPECT_EQ(w.expired(t0 + 7s, 5s), &b);
  {
    Waiter gone;
    w.enter(gone, Phase::idle, t0 + 6s);
  }  // a destroyed connection leaves its list
  Waiters::leave(b);
  EXPECT_EQ(w.sheddable(), &a);
  Waiters::leave(a);
  EXPECT_EQ(w.sheddable(), nullptr);
}

}  // namespace
}  // namespace quorel::detail
