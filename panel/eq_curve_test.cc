#include "panel/eq_curve.h"

#include <QPointF>

#include "panel/equalizer_model.h"

#include <gtest/gtest.h>

namespace quorel {
namespace {

TEST(EqCurve, FlatIsZeroEverywhere) {
  for (const auto& p : EqCurve::points(EQ::flat, 32)) {
    SCOPED_TRACE(p.frequency);
    EXPECT_NEAR(p.gainDB, 0, 1e-9);
  }
}

TEST(EqCurve, APeakingBandReachesItsGainAtItsCentre) {
  // The middle bands are peaking sections: their gain is exact at the centre; neighbours add a little.
  for (int band = 1; band < EQ::bandCount - 1; ++band) {
    SCOPED_TRACE(band);
    std::array<float, EQ::bandCount> gains{};
    gains[static_cast<std::size_t>(band)] = 6;
    EXPECT_NEAR(EqCurve::response(gains, EQ::frequencies[static_cast<std::size_t>(band)]), 6, 0.05);
  }
}

TEST(EqCurve, ShelvesHaveHalfTheirGainAtTheCornerAndAllOfItFarBeyond) {
  std::array<float, EQ::bandCount> low{};
  low[0] = -8;
  EXPECT_NEAR(EqCurve::response(low, EQ::frequencies[0]), -4, 0.05);
  EXPECT_NEAR(EqCurve::response(low, 4), -8, 0.2);
  EXPECT_NEAR(EqCurve::response(low, 2000), 0, 0.1);
  std::array<float, EQ::bandCount> high{};
  high[EQ::bandCount - 1] = 6;
  EXPECT_NEAR(EqCurve::response(high, EQ::frequencies[EQ::bandCount - 1]), 3, 0.05);
  EXPECT_NEAR(EqCurve::response(high, 200), 0, 0.1);
}

TEST(EqCurve, PointsSpanTheAudibleRangeOnALogAxis) {
  const auto points = EqCurve::points(*EQ::preset("Bass boost"), 4);
  ASSERT_EQ(points.size(), 4u);
  EXPECT_DOUBLE_EQ(points.front().frequency, EqCurve::lowest);
  EXPECT_NEAR(points[1].frequency, 200, 1e-9);
  EXPECT_NEAR(points[2].frequency, 2000, 1e-9);
  EXPECT_NEAR(points.back().frequency, EqCurve::highest, 1e-9);
  EXPECT_GT(points.front().gainDB, 5);
  EXPECT_TRUE(EqCurve::points(EQ::flat, 1).empty());
}

// The model keeps the curve of its gains (a view reads it once per point it draws): it must follow
// every way the gains change.
TEST(EqCurve, TheModelsCurveFollowsEveryChangeOfItsGains) {
  EqualizerModel eq([](const EqualizerModel::Gains&, const std::string&) {});
  auto gainAt = [&](double hz) {
    for (const QVariant& v : eq.curve()) {
      if (v.toPointF().x() >= hz) return v.toPointF().y();
    }
    return 1e9;
  };
  auto same = [&](const EqualizerModel::Gains& gains) {
    const auto want = EqCurve::points(gains, EqualizerModel::curvePoints);
    const QVariantList got = eq.curve();
    if (got.size() != static_cast<qsizetype>(want.size())) return false;
    for (std::size_t i = 0; i < want.size(); ++i) {
      const QPointF p = got[static_cast<qsizetype>(i)].toPointF();
      if (p.x() != want[i].frequency || p.y() != want[i].gainDB) return false;
    }
    return true;
  };
  EXPECT_TRUE(same(EQ::flat));
  eq.setBand(9, 6, true);  // a key press
  EXPECT_TRUE(same(eq.values()));
  EXPECT_GT(gainAt(19000), 5);
  eq.applyPreset(QStringLiteral("Bass boost"));
  EXPECT_TRUE(same(*EQ::preset("Bass boost")));
  eq.load(EQ::flat, "Flat");
  EXPECT_TRUE(same(EQ::flat));
  EXPECT_NEAR(gainAt(30), 0, 1e-9);
}

}  // namespace
}  // namespace quorel
