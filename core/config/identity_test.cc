#include "core/config/identity.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace quorel {
namespace {

TEST(AppGroup, FoldsHelpersIntoTheirApplication) {
  const std::pair<const char*, const char*> cases[] = {
      {"com.google.Chrome.helper", "com.google.Chrome"},
      {"com.google.Chrome.helper.renderer", "com.google.Chrome"},
      {"com.google.Chrome.Helper", "com.google.Chrome"},
      {"com.google.Chrome.Helper (GPU)", "com.google.Chrome"},
      {"com.google.Chrome.HELPER (Plugin).x", "com.google.Chrome"},
      {"a..helper", "a."},                    // empty parts count
      {"org.app.x.y.helper", "org.app.x.y"},  // the first helper part wins, wherever it is
      {"com.google.Chrome.helpers", "com.google.Chrome.helpers"},
      {"com.google.Chrome.helper(GPU)", "com.google.Chrome.helper(GPU)"},
      {"helper.tool.app", "helper.tool.app"},  // helper part first: no rule applies
      {"com.helper.app", "com.helper.app"},    // helper part second
      {"com.helper.x.helper", "com.helper.x.helper"},  // only the first helper part is looked at
      {"com.google.ChromeHelper", "com.google.Chrome"},
      {"abc.Helper", "abc"},        // ".Helper" too short to remove, "Helper" not, then the "."
      {"a.Helper", "a.Helper"},     // eight characters: neither suffix rule applies
      {"ab.Helper", "ab.Helper"},   // nine
      {"abcdHelper", "abcd"},
      {"abcHelper", "abcHelper"},
      {"com.x.y.Helper", "com.x.y"},
      {"x.app.helper", "x.app"},
      {"com.app.Helpers", "com.app.Helpers"},
      {"com.google.Chrome", "com.google.Chrome"},
      {"com.app.xhelper", "com.app.xhelper"},  // suffixes are case-sensitive
      {"", ""},
      {"é.Helper", "é.Helper"},              // lengths in characters: 8, not 9 bytes
      {"e\u0301e\u0301e\u0301Helper", "e\u0301e\u0301e\u0301Helper"},  // 9 characters, 15 bytes
      {"e\u0301e\u0301e\u0301e\u0301Helper", "e\u0301e\u0301e\u0301e\u0301"},
  };
  for (const auto& [id, key] : cases) {
    SCOPED_TRACE(id);
    EXPECT_EQ(AppGroup::key(id), key);
  }
}

TEST(Ducking, CallersDropSpeechAndAssistantServicesAndRepeats) {
  EXPECT_EQ(Ducking::ignored.size(), 9u);
  auto callers = Ducking::callers({"com.apple.siri", "com.apple.speech.synthesisserver", "com.apple.speechX",
                                   "com.google.Chrome", "com.apple.TextInput", "com.google.Chrome", "us.zoom.xos",
                                   "com.apple.Siri", "com.apple.Speech.x"});
  EXPECT_EQ(callers, (Ducking::Set{"com.google.Chrome", "us.zoom.xos", "com.apple.Siri", "com.apple.Speech.x"}));
  for (auto id : Ducking::ignored) EXPECT_TRUE(Ducking::isIgnored(id)) << id;
  // Canonically equivalent identifiers are one caller.
  EXPECT_EQ(Ducking::callers({"caf\u00e9", "cafe\u0301"}).size(), 1u);
}

TEST(Ducking, FactorForOthersIsTheClampedLevel) {
  const Ducking::Set callers{"us.zoom.xos"};
  const struct {
    const char* app;
    bool enabled;
    std::int64_t level;
    bool anyCallers;
    float factor;
  } cases[] = {
      {"com.apple.Music", false, 30, true, 1.0f},  {"com.apple.Music", true, 30, false, 1.0f},
      {"us.zoom.xos", true, 30, true, 1.0f},       {"com.apple.Music", true, 30, true, 0.3f},
      {"com.apple.Music", true, -10, true, 0.0f},  {"com.apple.Music", true, 250, true, 1.0f},
      {"com.apple.Music", true, 0, true, 0.0f},    {"com.apple.Music", true, 100, true, 1.0f},
      {"com.apple.Music", true, 55, true, 0.55f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.app << " enabled=" << c.enabled << " level=" << c.level);
    EXPECT_EQ(Ducking::factor(c.app, c.anyCallers ? callers : Ducking::Set{}, c.enabled, c.level), c.factor);
  }
}

TEST(SwipeVolume, PreciseMovementCarriesItsRemainder) {
  const struct {
    const char* name;
    std::vector<double> deltas;
    bool inverted;
    std::vector<std::int64_t> changes;
    double carried;
  } cases[] = {
      {"four small steps make one", {1, 1, 1, 1}, true, {0, 0, 0, 1}, 0},
      {"back and forth cancels", {3, -3}, true, {0, 0}, 0},
      {"ten points", {10}, true, {2}, 0.5},
      {"not inverted", {8}, false, {-2}, 0},
      {"negative remainder", {-6}, true, {-1}, -0.5},
      {"remainder carries across a sign change", {6, -1}, true, {1, 0}, 0.25},
      {"zero keeps the remainder", {2, 0}, true, {0, 0}, 0.5},
      {"NaN is ignored", {2, std::nan("")}, true, {0, 0}, 0.5},
      {"infinity is ignored", {2, std::numeric_limits<double>::infinity()}, true, {0, 0}, 0.5},
      {"a step beyond 64 bits is ignored", {2, 1e300}, true, {0, 0}, 0.5},
      {"the largest step that fits", {2, -36893488147419103232.0}, true, {0, std::numeric_limits<std::int64_t>::min()},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SwipeVolume swipe;
    for (std::size_t i = 0; i < c.deltas.size(); ++i) {
      EXPECT_EQ(swipe.change(c.deltas[i], true, c.inverted, 6), c.changes[i]) << "event " << i;
    }
    EXPECT_EQ(swipe.carried(), c.carried);
  }
}

TEST(SwipeVolume, WheelNotchesGiveWholeStepsAndForgetTheRemainder) {
  const struct {
    double delta;
    bool inverted;
    std::int64_t step, change;
    double carried;
  } cases[] = {
      {1, true, 6, 6, 0},        {-0.1, true, 6, -6, 0},  {3, false, 6, -6, 0},
      {0, true, 6, 0, 0.5},      {1, true, 0, 0, 0},      {1, false, std::numeric_limits<std::int64_t>::min(), 0, 0.5},
      {1, true, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.delta << " inverted=" << c.inverted << " step=" << c.step);
    SwipeVolume swipe;
    ASSERT_EQ(swipe.change(2, true, true, 6), 0);  // carries 0.5
    EXPECT_EQ(swipe.change(c.delta, false, c.inverted, c.step), c.change);
    EXPECT_EQ(swipe.carried(), c.carried);
  }
  SwipeVolume swipe;
  swipe.change(2, true, true, 6);
  swipe.reset();
  EXPECT_EQ(swipe, SwipeVolume());
}

TEST(SwipeVolume, HorizontalOnlyWhenClearlyMoreSidewaysThanUpDown) {
  const struct {
    double dx, dy;
    bool horizontal;
  } cases[] = {{4, 2, true}, {3, 2, false}, {0, 0, false}, {-4, 1, true}, {0.1, 0, true}, {0, -5, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << ", " << c.dy);
    EXPECT_EQ(SwipeVolume::isHorizontal(c.dx, c.dy), c.horizontal);
  }
}

}  // namespace
}  // namespace quorel
