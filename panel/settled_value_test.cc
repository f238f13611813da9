#include "panel/settled_value.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace quorel {
namespace {

// A settle time of zero: the timer fires at the next turn of the event loop, so no test waits.
constexpr std::chrono::milliseconds now{0};

TEST(SettledValue, ADragSendsTheValueItSettlesOnOnce) {
  std::vector<double> sent;
  SettledValue v([&](double x) { sent.push_back(x); });
  for (int i = 1; i <= 100; ++i) v.move(i);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(v.pending(), 100);
  v.release(100);
  EXPECT_EQ(sent, std::vector<double>{100});
  EXPECT_EQ(v.pending(), std::nullopt);
}

TEST(SettledValue, APauseWhileDraggingSendsAndTheReleaseAddsNothingNew) {
  std::vector<double> sent;
  SettledValue v([&](double x) { sent.push_back(x); }, now);
  v.move(10);
  v.move(20);
  QCoreApplication::processEvents();  // the value stayed put: sent
  EXPECT_EQ(sent, std::vector<double>{20});
  v.move(30);
  QCoreApplication::processEvents();
  v.release(30);
  EXPECT_EQ(sent, (std::vector<double>{20, 30}));
}

TEST(SettledValue, KeyPressesSendEveryValueEvenARepeatedOne) {
  std::vector<double> sent;
  SettledValue v([&](double x) { sent.push_back(x); });
  v.release(50);
  v.release(51);
  v.release(51);  // a click on a control showing a pushed value that changed meanwhile
  EXPECT_EQ(sent, (std::vector<double>{50, 51, 51}));
}

TEST(SettledValue, ANewDragMayReturnToTheValueSentBefore) {
  std::vector<double> sent;
  SettledValue v([&](double x) { sent.push_back(x); });
  v.move(40);
  v.release(40);
  v.move(60);
  v.release(40);  // dragged away and back: the mixer may have been told 60 meanwhile
  EXPECT_EQ(sent, (std::vector<double>{40, 40}));
}

}  // namespace
}  // namespace quorel
