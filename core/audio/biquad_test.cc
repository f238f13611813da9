#include "core/audio/biquad.h"

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace quorel {
namespace {

using Shape = Biquad::Shape;

// The tables are usable at compile time: nothing is built on first use.
static_assert(EQ::bandCount == EQ::frequencies.size());
static_assert(EQ::presets.size() == 8 && EQ::presets[7].name == "Late night");
static_assert(EQ::presets[0].gains == EQ::flat);
static_assert(Biquad{}.isIdentity());

// Magnitude in dB of the section's transfer function at `hz`, from its coefficients.
double responseDB(const Biquad& s, double hz, double sampleRate) {
  const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * hz / sampleRate);  // z^-1
  const std::complex<double> num = double(s.b0) + double(s.b1) * z1 + double(s.b2) * z1 * z1;
  const std::complex<double> den = 1.0 + double(s.a1) * z1 + double(s.a2) * z1 * z1;
  return 20 * std::log10(std::abs(num / den));
}

Biquad designed(Shape shape, float frequency, float gainDB, float q, float sampleRate) {
  Biquad s;
  s.set(shape, frequency, gainDB, q, sampleRate);
  return s;
}

TEST(Biquad, MagnitudeResponse) {
  struct Case {
    const char* what;
    Shape shape;
    float frequency, gainDB, q;
    double at;        // Hz, at 48000 Hz
    double expected;  // dB
    double tolerance;
  };
  const Case cases[] = {
      {"peak at its centre", Shape::peaking, 1000, 6, 1.1f, 1000, 6, 1e-3},
      {"peak far below", Shape::peaking, 1000, 6, 1.1f, 10, 0, 0.01},
      {"peak far above", Shape::peaking, 1000, 6, 1.1f, 23000, 0, 0.05},
      {"cut at its centre", Shape::peaking, 1000, -9, 2, 1000, -9, 1e-3},
      {"low shelf far below", Shape::lowShelf, 32, 6, 0.707f, 1, 6, 0.1},  // float coefficients near z = 1
      {"low shelf far above", Shape::lowShelf, 32, 6, 0.707f, 10000, 0, 0.01},
      {"low shelf at its corner", Shape::lowShelf, 32, 6, 0.707f, 32, 3, 0.05},
      {"high shelf at Nyquist", Shape::highShelf, 16000, 6, 0.707f, 24000, 6, 1e-3},
      {"high shelf far below", Shape::highShelf, 16000, 6, 0.707f, 100, 0, 0.01},
      {"high shelf cut far above", Shape::highShelf, 1000, -6, 0.707f, 20000, -6, 0.02},
      {"high shelf cut far below", Shape::highShelf, 1000, -6, 0.707f, 10, 0, 0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Biquad s = designed(c.shape, c.frequency, c.gainDB, c.q, 48000);
    EXPECT_FALSE(s.isIdentity());
    EXPECT_NEAR(responseDB(s, c.at, 48000), c.expected, c.tolerance);
  }
  // +6 dB is a factor of about 1.995 at the peak.
  const Biquad peak = designed(Shape::peaking, 1000, 6, 1.1f, 48000);
  EXPECT_NEAR(std::pow(10, responseDB(peak, 1000, 48000) / 20), 1.995, 1e-3);
}

TEST(Biquad, IdentityRules) {
  const float atLimit48k = 0.45f * 48000.0f;
  struct Case {
    const char* what;
    Shape shape;
    float frequency, gainDB, q, sampleRate;
    bool identity;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"0 dB peaking", Shape::peaking, 1000, 0, 1.1f, 48000, true},
      {"0 dB low shelf", Shape::lowShelf, 32, 0, 0.707f, 48000, true},
      {"0 dB high shelf, odd q", Shape::highShelf, 8000, 0, -3, 48000, true},
      {"-0 dB", Shape::peaking, 1000, -0.0f, 1, 48000, true},
      {"16 kHz at 48 kHz", Shape::highShelf, 16000, 3, 0.707f, 48000, false},
      {"16 kHz at 32 kHz", Shape::highShelf, 16000, 3, 0.707f, 32000, true},
      {"exactly 0.45 x rate", Shape::peaking, atLimit48k, 3, 1, 48000, true},
      {"just below 0.45 x rate", Shape::peaking, std::nextafter(atLimit48k, 0.0f), 3, 1, 48000, false},
      {"above the rate", Shape::peaking, 50000, 3, 1, 48000, true},
      {"NaN frequency", Shape::peaking, nan, 3, 1, 48000, true},
      {"NaN sample rate", Shape::peaking, 1000, 3, 1, nan, true},
      // Designs that cannot give finite coefficients are identity sections (no NaN state).
      {"NaN gain", Shape::peaking, 1000, nan, 1, 48000, true},
      {"infinite gain", Shape::lowShelf, 100, inf, 1, 48000, true},
      {"zero q", Shape::peaking, 1000, 3, 0, 48000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Biquad s;
    s.b0 = 0.5f;  // a previous design must be replaced
    s.l1 = 0.25f;
    s.set(c.shape, c.frequency, c.gainDB, c.q, c.sampleRate);
    EXPECT_EQ(s.isIdentity(), c.identity);
    EXPECT_EQ(s.l1, 0.25f);  // state words are kept
  }
}

TEST(Biquad, IdentityTestIsExact) {
  struct Case {
    const char* what;
    Biquad section;
    bool identity;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"default", Biquad{}, true},
      {"with state", Biquad{.l1 = 3, .r2 = 4}, true},
      {"b0 off by one ulp", Biquad{.b0 = std::nextafter(1.0f, 2.0f)}, false},
      {"tiny a2", Biquad{.a2 = 1e-30f}, false},
      {"negative zero", Biquad{.b1 = -0.0f}, true},
      {"NaN b2", Biquad{.b2 = nan}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.section.isIdentity(), c.identity);
  }
}

// The per-sample step against the difference equation y = b0 x + b1 x' + b2 x'' − a1 y' − a2 y'',
// in double precision, on both channels with different signals.
TEST(Biquad, FilteringFollowsTheDifferenceEquation) {
  Biquad s = designed(Shape::peaking, 3000, 9, 0.8f, 44100);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> dist(-1, 1);
  double xl[3] = {}, yl[3] = {}, xr[3] = {}, yr[3] = {};
  auto step = [&](double* x, double* y, double in) {
    x[2] = x[1], x[1] = x[0], x[0] = in;
    y[2] = y[1], y[1] = y[0];
    y[0] = s.b0 * x[0] + s.b1 * x[1] + s.b2 * x[2] - s.a1 * y[1] - s.a2 * y[2];
    return y[0];
  };
  for (int i = 0; i < 2000; ++i) {
    SCOPED_TRACE(i);
    const float l = dist(rng);
    const float r = i % 7 == 0 ? 1.0f : 0.0f;
    ASSERT_NEAR(s.filterLeft(l), step(xl, yl, l), 1e-4);
    ASSERT_NEAR(s.filterRight(r), step(xr, yr, r), 1e-4);
  }
}

TEST(Biquad, IdentitySectionPassesAnImpulse) {
  Biquad s;
  s.set(Shape::lowShelf, 32, 0, 0.707f, 48000);
  const float impulse[] = {1, 0, 0, 0, 0};
  for (float x : impulse) {
    EXPECT_EQ(s.filterLeft(x), x);
    EXPECT_EQ(s.filterRight(-x), -x);
  }
  EXPECT_EQ(s, Biquad{});
}

TEST(EQ, Presets) {
  const char* names[] = {"Flat",     "Bass boost",      "Bass cut",  "Treble boost",
                         "Voice",    "Loudness",        "Laptop speakers", "Late night"};
  ASSERT_EQ(EQ::presets.size(), std::size(names));
  for (std::size_t i = 0; i < EQ::presets.size(); ++i) EXPECT_EQ(EQ::presets[i].name, names[i]);

  using Gains = std::array<float, EQ::bandCount>;
  struct Case {
    const char* name;
    std::optional<Gains> expected;
  };
  const Case cases[] = {
      {"Late night", Gains{-5, -4, -2, 0, 1, 2, 2, 0, -2, -3}},
      {"Bass cut", Gains{-8, -6, -4, -2, 0, 0, 0, 0, 0, 0}},
      {"Flat", EQ::flat},
      {"late night", std::nullopt},
      {"Late night ", std::nullopt},
      {"", std::nullopt},
      {"Rock", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EQ::preset(c.name), c.expected);
  }
}

TEST(EQ, BandLayout) {
  const float rate = 48000;
  struct Case {
    const char* what;
    int band;
    float gain;
    Biquad expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"low shelf, q 0.707", 0, 3, designed(Shape::lowShelf, 32, 3, 0.707f, rate)},
      {"peaking, q 1.1", 4, -3, designed(Shape::peaking, 500, -3, 1.1f, rate)},
      {"high shelf, q 0.707", 9, 2, designed(Shape::highShelf, 16000, 2, 0.707f, rate)},
      {"+20 clamps to +12", 5, 20, designed(Shape::peaking, 1000, 12, 1.1f, rate)},
      {"-12.5 clamps to -12", 1, -12.5f, designed(Shape::peaking, 64, -12, 1.1f, rate)},
      {"-inf clamps to -12", 2, -std::numeric_limits<float>::infinity(), designed(Shape::peaking, 125, -12, 1.1f, rate)},
      {"NaN is not clamped, and designs nothing", 3, nan, Biquad{}},
      {"0 dB", 6, 0, Biquad{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Biquad s;
    EQ::setBand(s, c.band, c.gain, rate);
    EXPECT_EQ(s, c.expected);
  }
  // The shelves' alpha is sin w0 / 1.414 and the peaks' sin w0 / 2.2.
  EXPECT_EQ(2 * EQ::q(0), 1.414f);
  EXPECT_EQ(2 * EQ::q(1), 2.2f);
  EXPECT_EQ(2 * EQ::q(9), 1.414f);
}

TEST(EQ, LayoutOfAList) {
  const float rate = 32000;  // band 9 (16 kHz) is above 0.45 x rate: always identity
  std::array<Biquad, EQ::bandCount> bands;
  const std::vector<float> tenZeros(10, 0.0f);
  const std::vector<float> onlyTop = {0, 0, 0, 0, 0, 0, 0, 0, 0, 6};
  const std::vector<float> twelve = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 5};
  const std::vector<float> two = {0, -4};

  EXPECT_FALSE(EQ::layout(bands, tenZeros, rate));
  EXPECT_FALSE(EQ::layout(bands, onlyTop, rate));
  EXPECT_TRUE(EQ::layout(bands, twelve, rate));
  EXPECT_EQ(bands[0], designed(Shape::lowShelf, 32, 1, 0.707f, rate));

  // Fewer gains: later bands keep their coefficients; only designed bands count.
  EXPECT_TRUE(EQ::layout(bands, two, rate));
  EXPECT_TRUE(bands[0].isIdentity());
  EXPECT_FALSE(bands[1].isIdentity());
  EQ::layout(bands, twelve, rate);
  EXPECT_FALSE(EQ::layout(bands, std::vector<float>{0}, rate));
  EXPECT_TRUE(bands[0].isIdentity());

  // An empty list changes nothing.
  EQ::layout(bands, *EQ::preset("Voice"), rate);
  const auto before = bands;
  EXPECT_FALSE(EQ::layout(bands, std::span<const float>{}, rate));
  EXPECT_EQ(bands, before);
}

}  // namespace
}  // namespace quorel
