/*
 * Checks that two readers of one meter source don't take readings from each other, using a
 * scripted source and takes that alternate between the readers.
 */
#include "mixer/service/meter_share.h"

#include <gtest/gtest.h>

namespace quorel {
namespace {

TEST(MeterShare, EachReaderGetsEverythingSinceItsOwnLastTake) {
  // Application "a" is in both batches to show merging, "b" only in the second.
  std::vector<std::vector<SoundServer::NodeMeter>> batches = {
      {{.app = "a", .reading = {.peak = 0.5f, .reduction = 1, .sumSquares = 2, .frames = 100}, .rate = 48000}},
      {{.app = "a", .reading = {.peak = 0.25f, .reduction = 0.5f, .sumSquares = 1, .frames = 50}, .rate = 48000},
       {.app = "b", .reading = {.peak = 0.1f, .reduction = 1, .sumSquares = 0.5, .frames = 10}, .rate = 44100}},
  };
  std::size_t next = 0;
  // Each take uses up one batch; after the second the source yields nothing.
  MeterShare meters([&] { return next < batches.size() ? batches[next++] : std::vector<SoundServer::NodeMeter>{}; });

  auto levels = meters.take(MeterShare::Reader::levels);  // the first batch
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].reading.frames, 100u);

  // Frames 100 + 50 give 150 and squares 2 + 1 give 3, while the higher peak (0.5) and the lower
  // reduction (0.5) are kept.
  auto hearing = meters.take(MeterShare::Reader::hearing);  // both batches, merged per application
  ASSERT_EQ(hearing.size(), 2u);
  EXPECT_EQ(hearing[0].app, "a");
  EXPECT_EQ(hearing[0].reading.frames, 150u);
  EXPECT_DOUBLE_EQ(hearing[0].reading.sumSquares, 3);
  EXPECT_EQ(hearing[0].reading.peak, 0.5f);
  EXPECT_EQ(hearing[0].reading.reduction, 0.5f);
  EXPECT_EQ(hearing[1].rate, 44100);

  // The source is empty by now, so these readings were put aside by the hearing take.
  levels = meters.take(MeterShare::Reader::levels);  // the second batch only
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[0].reading.frames, 50u);
  EXPECT_TRUE(meters.take(MeterShare::Reader::hearing).empty());
}

}  // namespace
}  // namespace quorel
