/*
 * Drives the processor with synthetic stereo buffers and checks the samples, the meters and,
 * through ProcessorAccess, the private detectors and filter sections. The first tests compare
 * steady signals with values worked out from the formulas; the next ones fix when an equaliser or
 * correction counts as in use. The randomised tests configure one processor, copy it, and send the
 * same buffers through a chosen SIMD path and through the frame-by-frame reference, demanding
 * equal bits in output and carried state. The copy must be taken after the setters and before any
 * audio, or the two start apart. The last tests feed extreme and non-finite samples and count heap
 * allocations.
 */
#include "core/audio/processor.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/audio/detail/processor_core.h"

#include "core/audio/detail/allocation_counting.h"  // the test binary's operator new

namespace quorel {
namespace {

using detail::ProcessorAccess;
using detail::SimdLevel;

// At this rate 480 frames last 10 ms, which is one time constant of the gain smoothing and the
// buffer length of most timing checks.
constexpr float kRate = 48000;

// Both channels must keep the same length: size() reads the left one only, and run() passes that
// count for both.
struct Stereo {
  std::vector<float> l, r;
  explicit Stereo(std::size_t n = 0, float lv = 0, float rv = 0) : l(n, lv), r(n, rv) {}
  std::size_t size() const { return l.size(); }
};

// Takes the signal by value because processing is in place: the caller's input stays intact for
// comparison, while meters and detectors are left behind in p.
Stereo run(Processor& p, Stereo s) {
  p.process(s.l.data(), s.r.data(), static_cast<std::int64_t>(s.size()));
  return s;
}

Stereo noise(std::size_t n, float amplitude, std::mt19937& rng) {
  std::uniform_real_distribution<float> d(-amplitude, amplitude);
  Stereo s(n);
  // The comma operator fixes the draw order, left before right, so a given generator state yields
  // the same signal each time.
  for (std::size_t i = 0; i < n; ++i) s.l[i] = d(rng), s.r[i] = d(rng);
  return s;
}

// Stricter than ==, which would accept -0 for +0 and would reject a NaN against an identical NaN.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The index of the first sample whose bits differ, or -1.
long firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  // The loop is bounded by a alone, so b must be at least as long; a longer b is reported
  // afterwards as differing at index a.size().
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!sameBits(a[i], b[i])) return static_cast<long>(i);
  }
  return a.size() == b.size() ? -1 : static_cast<long>(a.size());
}

std::vector<SimdLevel> levels() {
  std::vector<SimdLevel> out;
  for (SimdLevel l : {SimdLevel::portable, SimdLevel::avx2, SimdLevel::avx512}) {
    // A path that detail::supports rejects is left out, so on such a machine the comparisons cover
    // fewer paths instead of failing.
    if (detail::supports(l)) out.push_back(l);
  }
  return out;
}

CorrectionFilter filter(CorrectionFilter::Kind kind, float f, float g, float q) { return {kind, f, g, q}; }

TEST(Processor, SettingsDefaultsAndEquality) {
  const Processor::Settings s;
  EXPECT_EQ(s.gain, 1);
  EXPECT_FALSE(s.muted || s.mono || s.autoLevel || s.spikeGuard);
  EXPECT_EQ(s.balance, 0);
  // Six values for seven fields: inputGain falls back to its default of 1, so the equality covers
  // it as well.
  EXPECT_EQ(s, (Processor::Settings{1, false, 0, false, false, false}));
  EXPECT_EQ((Processor::Settings{.balance = -0.0f}), s);  // numeric comparison
  EXPECT_NE((Processor::Settings{.spikeGuard = true}), s);
  // The defaulted operator compares floats with ==, so settings holding a NaN are unequal even to
  // their own copy.
  EXPECT_NE((Processor::Settings{.gain = NAN}), (Processor::Settings{.gain = NAN}));
  static_assert(Processor::packedCorrectionSize == 50);
  static_assert(noexcept(std::declval<Processor&>().process(nullptr, nullptr, 0)));
}

TEST(Processor, InitialStateAndUnityPassThrough) {
  Processor p(44100.5);
  EXPECT_EQ(p.sampleRate(), 44100.5f);
  EXPECT_EQ(p.peakLeft(), 0);
  EXPECT_EQ(p.peakRight(), 0);
  EXPECT_EQ(p.reduction(), 1);
  EXPECT_EQ(p.currentAutoGain(), 1);

  std::mt19937 rng(1);
  // No sample exceeds 0.98, and the limiter acts only above the ceiling, so its gain stays exactly
  // 1. The smoothed gain starts on its target and stays exactly 1 too, which is why the output can
  // be compared bit for bit.
  Stereo in = noise(1000, 0.98f, rng);
  // Puts samples exactly on the ceiling, which also fixes the expected peaks, and a negative zero
  // whose sign must survive.
  in.l[17] = 0.98f, in.r[3] = -0.98f, in.l[5] = -0.0f;
  const Stereo out = run(p, in);
  EXPECT_EQ(firstDifference(out.l, in.l), -1);
  EXPECT_EQ(firstDifference(out.r, in.r), -1);
  EXPECT_EQ(p.peakLeft(), 0.98f);
  EXPECT_EQ(p.peakRight(), 0.98f);
  EXPECT_EQ(p.reduction(), 1);

  // Zero or fewer frames change nothing, not even the meters.
  p.process(nullptr, nullptr, 0);
  // Null pointers are allowed here because the frame count is tested before either channel is
  // touched.
  p.process(nullptr, nullptr, -5);
  EXPECT_EQ(p.peakLeft(), 0.98f);
}

TEST(Processor, SquareWaveAtTheCeiling) {
  Processor p(kRate);
  Stereo in(480);
  // The sign flips every 24 frames, but the magnitude is always 1. The first frame sets the
  // limiter gain to 0.98 / 1; in each later frame the release lifts it slightly above 0.98 and the
  // same comparison cuts it back, so every output is exactly 0.98 times the input.
  for (std::size_t i = 0; i < in.size(); ++i) in.l[i] = in.r[i] = (i / 24) % 2 ? -1.0f : 1.0f;
  const Stereo out = run(p, in);
  for (std::size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(out.l[i], in.l[i] * 0.98f);
    ASSERT_EQ(out.r[i], in.r[i] * 0.98f);
  }
  EXPECT_EQ(p.reduction(), 0.98f);
  EXPECT_EQ(p.peakLeft(), 0.98f);
}

TEST(Processor, MuteFadesWithTenMillisecondConstant) {
  Processor p(kRate);
  const float step = ProcessorAccess::gainStep(p);
  EXPECT_NEAR(step, 0.002081f, 1e-6f);
  p.settings.muted = true;
  const Stereo out = run(p, Stereo(960, 0.5f, -0.5f));
  // The gain takes its step before it is applied, so the first frame is already one step down: 1 +
  // step · (0 − 1).
  EXPECT_EQ(out.l[0], 0.5f * (1 - step));  // not cut at once
  EXPECT_NEAR(out.l[479], 0.5f * std::exp(-1.0f), 1e-3f);  // one time constant (480 frames)
  // Frame 959 has taken 960 steps, two time constants, leaving about 0.135 of the input.
  EXPECT_NEAR(out.r[959], -0.5f * std::exp(-2.0f), 1e-3f);
  // Unmuting comes back the same way.
  p.settings.muted = false;
  const Stereo back = run(p, Stereo(1, 0.5f, 0.5f));
  EXPECT_GT(back.l[0], out.l[959]);
  // One step from a gain of about 0.135 adds only 0.0021 · 0.865, reaching about 0.137, so a jump
  // straight back to unity would fail here.
  EXPECT_LT(back.l[0], 0.5f * 0.2f);
}

TEST(Processor, BalanceGainsAndMono) {
  struct Case {
    float balance;
    bool mono;
    float inL, inR;
    float outL, outR;  // expected, within 1e-6 relative
  };
  // Not zero, because π is rounded down in single precision: the far channel at full balance keeps
  // this tiny positive gain.
  const float far = std::cos(3.1415925f / 2);  // about 7.5e-8
  // A balance of 0.5 gives the left channel cos(π/4), about 0.7071, and leaves the right at 1.
  // Values past ±1 behave like the ends. In the last row the fold comes first, (0.4 + 0.2) / 2 =
  // 0.3, and only then is the left side reduced.
  const Case cases[] = {
      {0.5f, false, 0.5f, 0.5f, 0.5f * 0.70710677f, 0.5f},
      {-0.5f, false, 0.5f, 0.5f, 0.5f, 0.5f * 0.70710677f},
      {1, false, 0.5f, 0.5f, 0.5f * far, 0.5f},
      {-2, false, 0.5f, 0.5f, 0.5f, 0.5f * far},
      {7, false, 0.5f, 0.5f, 0.5f * far, 0.5f},
      {NAN, false, 0.5f, 0.25f, 0.5f, 0.25f},
      {0, true, 1, 0, 0.5f, 0.5f},
      {0.5f, true, 0.4f, 0.2f, 0.3f * 0.70710677f, 0.3f},
  };
  EXPECT_NEAR(far, 7.5e-8f, 1e-9f);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "balance " << c.balance << " mono " << c.mono);
    Processor p(kRate);
    p.settings.balance = c.balance;
    p.settings.mono = c.mono;
    const Stereo out = run(p, Stereo(64, c.inL, c.inR));
    for (std::size_t i : {std::size_t{0}, std::size_t{63}}) {
      // The absolute part is kept at 1e-12 so that an expected far-side value of about 3.7e-8 is
      // really checked; a wider tolerance would accept plain zero.
      EXPECT_NEAR(out.l[i], c.outL, 1e-6f * std::fabs(c.outL) + 1e-12f);
      EXPECT_NEAR(out.r[i], c.outR, 1e-6f * std::fabs(c.outR) + 1e-12f);
    }
  }
}

// The automatic gain after one buffer of a steady level, the input detector already settled there.
float autoGainAfterOneBuffer(float rms) {
  Processor p(kRate);
  p.settings.autoLevel = true;
  // The detector starts at 0 and follows with its own 0.4 s constant. Presetting the mean square
  // makes the buffer's measurement change almost nothing, so the result shows the gain's time
  // constant alone.
  ProcessorAccess::setLevel(p, rms * rms);
  run(p, Stereo(480, rms, -rms));
  return p.currentAutoGain();
}

TEST(Processor, AutomaticLevelTimeConstantsAndBounds) {
  // 0.01 s. For RMS 0.06 the coefficient is 1 − e^(−0.004), about 0.00399, so the gain reads about
  // 1.004; for RMS 1 it is about 0.0328, and 1 − 0.0328 · 0.75 gives about 0.975.
  const float T = 480 / kRate;
  // RMS 0.06: towards 2 with τ 2.5 s.
  EXPECT_NEAR(autoGainAfterOneBuffer(0.06f), 1 + (1 - std::exp(-T / 2.5f)) * (2 - 1), 1e-5f);
  // RMS 1: wanted 0.12 raised to 0.25; falling, so τ 0.3 s.
  EXPECT_NEAR(autoGainAfterOneBuffer(1), 1 + (1 - std::exp(-T / 0.3f)) * (0.25f - 1), 1e-5f);
  // RMS 0.01: wanted 12 lowered to 4.
  EXPECT_NEAR(autoGainAfterOneBuffer(0.01f), 1 + (1 - std::exp(-T / 2.5f)) * (4 - 1), 1e-5f);
  // RMS 0.001, below the gate: stays where it is.
  EXPECT_EQ(autoGainAfterOneBuffer(0.001f), 1);

  // Over a long steady input the gain settles at 2 and never leaves 0.25 … 4.
  Processor p(kRate);
  p.settings.autoLevel = true;
  // Here the detector starts from 0, so the first buffers measure a very low level and aim at the
  // upper bound of 4; the aim drops to 0.12 / 0.06 = 2 as the level settles. Thirty seconds are
  // twelve of the slower time constants.
  for (int i = 0; i < 3000; ++i) {  // 30 s
    run(p, Stereo(480, 0.06f, 0.06f));
    ASSERT_GE(p.currentAutoGain(), 0.25f);
    ASSERT_LE(p.currentAutoGain(), 4);
  }
  EXPECT_NEAR(p.currentAutoGain(), 2, 1e-3f);
  const float settled = p.currentAutoGain();
  // Both the stored level and the new input must lie below the gate of 0.002, because the buffer's
  // mean square is mixed in before the gain is decided.
  ProcessorAccess::setLevel(p, 1e-6f);  // below the gate the gain holds
  run(p, Stereo(480, 0.001f, 0.001f));
  EXPECT_EQ(p.currentAutoGain(), settled);

  // Switching off: the gain reads 1 at once while the buffer ramps from the old gain to 1.
  p.settings.autoLevel = false;
  const Stereo out = run(p, Stereo(480, 0.1f, 0.1f));
  EXPECT_EQ(p.currentAutoGain(), 1);
  // The ramp adds its step before the first frame is scaled: from 2 to 1 over 480 frames, that
  // frame gets 2 − 1/480.
  EXPECT_NEAR(out.l[0], 0.1f * (settled + (1 - settled) / 480), 1e-6f);
  EXPECT_NEAR(out.l[479], 0.1f, 1e-5f);  // the ramp adds its step frame by frame
}

// A gain applied before the processor (a stream's own volume) is not undone by the automatic
// level: the input at a quarter with inputGain 0.25 adapts as the full input does, so the output
// stays a quarter of it. Without a positive input gain the level holds.
TEST(Processor, AutomaticLevelMeasuresTheInputBeforeItsInputGain) {
  Processor full(kRate), quarter(kRate);
  full.settings.autoLevel = quarter.settings.autoLevel = true;
  // The measured mean square is divided by 0.25², that is multiplied by 16: 0.015² · 16 = 0.0036 =
  // 0.06², the same level the full input gives.
  quarter.settings.inputGain = 0.25f;
  Stereo a, b;
  for (int i = 0; i < 500; ++i) {  // 5 s
    a = run(full, Stereo(480, 0.06f, -0.06f));
    b = run(quarter, Stereo(480, 0.015f, -0.015f));
  }
  EXPECT_NEAR(quarter.currentAutoGain(), full.currentAutoGain(), 1e-4f);
  // Without this, two gains that never moved from 1 would pass the comparison above.
  EXPECT_GT(full.currentAutoGain(), 1.5f);
  EXPECT_NEAR(b.l[479], a.l[479] / 4, 1e-5f);

  for (float gain : {0.0f, -1.0f, NAN}) {
    SCOPED_TRACE(gain);
    Processor p(kRate);
    p.settings.autoLevel = true;
    p.settings.inputGain = gain;
    // The preset differs from the input's mean square of 0.25, so any adaptation would show as a
    // changed value.
    ProcessorAccess::setLevel(p, 0.01f);
    run(p, Stereo(480, 0.5f, 0.5f));
    EXPECT_EQ(ProcessorAccess::level(p), 0.01f);
  }
}

TEST(Processor, SpikeGuardCeilings) {
  struct Case {
    float longRMS;
    float ceiling;
  };
  // The ceiling is four times the long-term RMS: 0.05 gives 0.2. Below 0.01 it is fixed at 0.25;
  // exactly 0.01 is no longer below, so 0.04 is raised to the lower bound 0.05. At 0.3 the product
  // 1.2 is lowered to 0.98.
  const Case cases[] = {{0.05f, 0.2f}, {0.009f, 0.25f}, {0.01f, 0.05f}, {0.3f, 0.98f}, {0, 0.25f}, {0.1f, 0.4f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.longRMS);
    Processor p(kRate);
    p.settings.spikeGuard = true;
    ProcessorAccess::setLongLevel(p, c.longRMS * c.longRMS);
    // The ceiling is computed at the start of the buffer from the level stored before it, so this
    // loud input cannot shift it. With magnitude 1, the peak and the smallest limiter gain both
    // equal the ceiling.
    run(p, Stereo(16, 1, -1));
    EXPECT_NEAR(p.peakLeft(), c.ceiling, 1e-6f);
    EXPECT_NEAR(p.reduction(), c.ceiling, 1e-6f);
  }
  // The long-term level follows the output over about 3 s and holds during silence.
  Processor p(kRate);
  p.settings.spikeGuard = true;
  // 0.05 is also the lowest ceiling the spike guard can set, so this input is never limited and
  // the level sees it unchanged. One time constant brings it to about 0.632 · 0.0025.
  for (int i = 0; i < 300; ++i) run(p, Stereo(480, 0.05f, 0.05f));  // 3 s
  const float held = ProcessorAccess::longLevel(p);
  EXPECT_NEAR(held, 0.05f * 0.05f * (1 - std::exp(-1.0f)), 2e-5f);
  // A silent buffer's mean square is not above the squared gate, so the update is skipped
  // altogether and the value must match exactly.
  run(p, Stereo(480));
  EXPECT_EQ(ProcessorAccess::longLevel(p), held);
}

TEST(Processor, EqualiserOnOffRules) {
  std::mt19937 rng(2);
  const Stereo in = noise(256, 0.5f, rng);
  Processor flat(kRate);
  const Stereo reference = run(flat, in);

  struct Case {
    const char* what;
    std::vector<float> gains;
    bool on;
  };
  const Case cases[] = {
      {"ten zeros", std::vector<float>(10, 0.0f), false},
      {"one non-zero band", {0, 0, 0, 0, 0, 3}, true},
      {"empty list", {}, false},
      {"beyond the tenth ignored", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Processor p(kRate);
    p.setEQ(c.gains);
    EXPECT_EQ(ProcessorAccess::eqOn(p), c.on);
    Processor s(kRate);
    s.setSystemEQ(std::span<const float>(c.gains));
    EXPECT_EQ(ProcessorAccess::systemOn(s), c.on);
    // Ties the flag to the sound: an unused chain must leave every bit alone, a used one must
    // change some. The left channel is enough, as both run through the same sections.
    EXPECT_EQ(firstDifference(run(p, in).l, reference.l) == -1, !c.on);
  }

  // An empty list switches the chain off and keeps its coefficients; fewer than ten gains keep the
  // bands past the list.
  Processor p(kRate);
  p.setEQ(EQ::presets[4].gains);
  const auto designed = ProcessorAccess::bands(p);
  p.setEQ(std::vector<float>{});
  EXPECT_FALSE(ProcessorAccess::eqOn(p));
  EXPECT_EQ(ProcessorAccess::bands(p), designed);
  // Only the bands designed by this call decide whether the chain is on, so the preset's
  // coefficients still stored from the third band onwards do not keep it on.
  p.setEQ(std::vector<float>{0, 0});
  EXPECT_FALSE(ProcessorAccess::eqOn(p));  // the two designed bands are flat
  EXPECT_EQ(ProcessorAccess::bands(p)[2], designed[2]);
}

TEST(Processor, CorrectionPackingCountingAndDropping) {
  using K = CorrectionFilter::Kind;
  EXPECT_EQ(Processor::pack(std::nullopt), (std::vector<float>{0, 0}));
  const HeadphoneCorrection two("X", -3.5f, {filter(K::lowShelf, 105, -2.7f, 0.7f), filter(K::highShelf, 9000, 2, 0.5f)});
  EXPECT_EQ(Processor::pack(two), (std::vector<float>{2, -3.5f, 1, 105, -2.7f, 0.7f, 2, 9000, 2, 0.5f}));

  std::vector<CorrectionFilter> fourteen;
  for (int i = 0; i < 14; ++i) fourteen.push_back(filter(K::peaking, 100.0f * float(i + 1), 1, 1));
  HeadphoneCorrection many;
  many.filters = fourteen;  // a stored correction may hold more than 12
  // Packing does not cap the list: 14 filters take 58 values and the count reads 14. The limit of
  // 12 is applied only when the correction is set.
  EXPECT_EQ(Processor::pack(many).size(), 2u + 4 * 14);
  EXPECT_EQ(Processor::pack(many)[0], 14);

  struct Case {
    const char* what;
    float rate;
    std::vector<float> packed;
    int count;
    float gain;
  };
  const float minus6 = std::pow(10.0f, -6.0f / 20);
  // The filter count is the smallest of the truncated announced count, the complete groups of four
  // and 12: 14 values hold (14 − 2) / 4 = 3 filters, whatever the count says. The preamp is stored
  // before the sections are designed, so it is kept even when all turn out flat. A 20 kHz filter
  // is dropped at 44.1 kHz, where the limit is 0.45 · 44100 = 19845 Hz, but not at 48 kHz, where
  // it is 21600 Hz.
  const Case cases[] = {
      {"nothing", kRate, {0, 0}, 0, 1},
      {"too short", kRate, {1}, 0, 1},
      {"two filters", kRate, Processor::pack(two), 2, std::pow(10.0f, -3.5f / 20)},
      {"all 0 dB: no section", kRate, {2, -6, 0, 100, 0, 1, 1, 200, 0, 1}, 0, minus6},
      {"14 filters: first 12", kRate, Processor::pack(many), 12, 1},
      {"announces 5, holds 3", kRate, {5, -6, 0, 100, 1, 1, 0, 200, 1, 1, 0, 300, 1, 1}, 3, minus6},
      {"count truncated", kRate, {2.9f, -6, 0, 100, 1, 1, 0, 200, 1, 1, 0, 300, 1, 1}, 2, minus6},
      {"negative count", kRate, {-1, -6, 0, 100, 1, 1}, 0, 1},
      {"count below one", kRate, {0.9f, -6, 0, 100, 1, 1}, 0, 1},
      {"NaN count", kRate, {NAN, -6, 0, 100, 1, 1}, 0, 1},
      {"infinite count", kRate, {INFINITY, -6, 0, 100, 1, 1}, 0, 1},
      {"count beyond int", kRate, {3e9f, -6, 0, 100, 1, 1}, 0, 1},
      {"positive preamp is 0 dB", kRate, {1, 6, 0, 100, 1, 1}, 1, 1},
      {"NaN preamp is 0 dB", kRate, {1, NAN, 0, 100, 1, 1}, 1, 1},
      {"20 kHz at 44.1 kHz dropped", 44100, {2, -6, 0, 20000, 3, 1, 0, 1000, 3, 1}, 1, minus6},
      {"20 kHz at 48 kHz kept", kRate, {2, -6, 0, 20000, 3, 1, 0, 1000, 3, 1}, 2, minus6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Processor p(c.rate);
    p.setCorrection(std::span<const float>(c.packed));
    EXPECT_EQ(ProcessorAccess::correctionCount(p), c.count);
    // Allows a few units in the last place, since the processor computes the gain with exp10f and
    // the table with pow.
    EXPECT_FLOAT_EQ(ProcessorAccess::correctionGain(p), c.gain);
  }

  // Without a section in use the preamp has no effect.
  Processor unused(kRate);
  unused.setCorrection(std::vector<float>{2, -6, 0, 100, 0, 1, 1, 200, 0, 1});
  // The stored gain is about 0.5 here, but it is applied only while at least one section is in
  // use.
  EXPECT_EQ(run(unused, Stereo(8, 0.5f, 0.5f)).l[7], 0.5f);

  // The dropped filter's slot is taken by the next one; nothing or a HeadphoneCorrection behaves
  // like its packed form.
  Processor dropped(44100), direct(44100);
  // A flat section does not advance the count, so the next filter is designed into the same slot
  // and both processors end with one section at index 0.
  dropped.setCorrection(std::vector<float>{2, -6, 0, 20000, 3, 1, 2, 1000, 3, 0.05f});
  direct.setCorrection(std::vector<float>{1, -6, 2, 1000, 3, 0.05f});
  EXPECT_EQ(ProcessorAccess::correction(dropped)[0], ProcessorAccess::correction(direct)[0]);
  Biquad raised;
  raised.set(Biquad::Shape::highShelf, 1000, 3, 0.1f, 44100);  // Q raised to 0.1
  EXPECT_EQ(ProcessorAccess::correction(direct)[0], raised);

  Processor a(kRate), b(kRate);
  // This overload packs only the first 12 filters on the stack yet still announces 14; the vector
  // below carries all 14. Both must come down to the same 12 sections.
  a.setCorrection(many);
  b.setCorrection(std::span<const float>(Processor::pack(many)));
  EXPECT_EQ(ProcessorAccess::correctionCount(a), 12);
  EXPECT_EQ(ProcessorAccess::correction(a), ProcessorAccess::correction(b));
  a.setCorrection(std::nullopt);
  EXPECT_EQ(ProcessorAccess::correctionCount(a), 0);
  EXPECT_EQ(ProcessorAccess::correctionGain(a), 1);
}

// Random settings, equalisers and corrections for the comparisons below.
void randomise(Processor& p, std::mt19937& rng, bool chains) {
  std::uniform_real_distribution<float> u(0, 1);
  Processor::Settings s;
  s.gain = u(rng) < 0.3f ? 1 : u(rng) * 4;
  s.muted = u(rng) < 0.15f;
  // Half the draws are centred; the rest span −1.5 … 1.5, so values past both ends occur as well.
  s.balance = u(rng) < 0.5f ? 0 : u(rng) * 3 - 1.5f;
  s.mono = u(rng) < 0.3f;
  s.autoLevel = u(rng) < 0.5f;
  s.spikeGuard = u(rng) < 0.5f;
  s.inputGain = u(rng) < 0.5f ? 1 : u(rng);
  p.settings = s;
  // Without chains only the settings change, and filters designed by an earlier call stay in use.
  if (!chains) return;
  const auto gains = [&] {
    // Lengths run from 0 to 11, which includes the empty list and one gain too many; the values
    // reach ±15 and so pass the ±12 clamp.
    std::vector<float> g(static_cast<std::size_t>(rng() % 12));
    for (float& x : g) x = u(rng) < 0.3f ? 0 : u(rng) * 30 - 15;
    return g;
  };
  if (u(rng) < 0.5f) p.setEQ(gains());
  if (u(rng) < 0.5f) p.setSystemEQ(gains());
  if (u(rng) < 0.5f) {
    // The announced count is 0 … 13 while 13 filters always follow, so both a switched-off
    // correction and one past the cap occur.
    std::vector<float> packed{float(rng() % 14), -u(rng) * 8};
    const float kinds[] = {0, 1, 2};
    for (int k = 0; k < 13; ++k) {
      // Frequencies spread evenly in ratio from 20 to 22000 Hz, so some lie above the limit and
      // are dropped, as are those with 0 dB; Q starts at 0.05, below the minimum of 0.1.
      packed.insert(packed.end(), {kinds[rng() % 3], 20 * std::pow(1100.0f, u(rng)), u(rng) < 0.2f ? 0 : u(rng) * 20 - 10,
                                   0.05f + u(rng) * 4});
    }
    p.setCorrection(std::span<const float>(packed));
  }
}

// A test signal of one of several kinds: noise, a loud sine, impulses, a burst decaying into
// silence, extreme values.
Stereo signal(int kind, std::size_t n, std::mt19937& rng) {
  // The noise is drawn for every kind, even where it is overwritten, so the generator advances
  // equally whichever kind is chosen.
  Stereo s = noise(n, 1, rng);
  for (std::size_t i = 0; i < n; ++i) {
    switch (kind) {
      // The left amplitude of 1.5 is above any ceiling and keeps the limiter working, while the
      // right channel is quieter and slower.
      case 1: s.l[i] = 1.5f * std::sin(0.05f * float(i)), s.r[i] = 0.7f * std::cos(0.011f * float(i)); break;
      case 2: s.l[i] = s.r[i] = i % 97 == 0 ? 1.0f : 0.0f; break;
      case 3: s.l[i] *= i < n / 8 ? 1.0f : 0.0f, s.r[i] *= i < n / 8 ? 1.0f : 0.0f; break;
      case 4: s.l[i] *= 0.01f, s.r[i] *= 0.001f; break;
      default: break;
    }
  }
  return s;
}

// Feeds `in` to both processors in the given split and compares every output bit and meter.
void expectSame(Processor& fast, Processor& ref, Stereo in, const std::vector<std::size_t>& splits, SimdLevel level) {
  Stereo a = in, b = in;
  std::size_t at = 0;
  for (std::size_t part : splits) {
    // The last part is cut to what remains, so a list may end with an oversized entry meaning "the
    // rest". Samples beyond the sum of the parts stay as input in both copies.
    const std::size_t n = std::min(part, in.size() - at);
    ProcessorAccess::process(fast, a.l.data() + at, a.r.data() + at, static_cast<std::int64_t>(n), level);
    // Both sides need identical buffer boundaries: the per-buffer coefficients, the automatic gain
    // ramp and the ceiling all depend on where a buffer starts and how long it is.
    ProcessorAccess::processReference(ref, b.l.data() + at, b.r.data() + at, static_cast<std::int64_t>(n));
    // A failed ASSERT leaves only this helper; the calling test goes on with its next round.
    ASSERT_TRUE(sameBits(fast.peakLeft(), ref.peakLeft()) && sameBits(fast.peakRight(), ref.peakRight()) &&
                sameBits(fast.reduction(), ref.reduction()) && sameBits(fast.currentAutoGain(), ref.currentAutoGain()))
        << "meters after " << at + n;
    // The detectors carry into later buffers: they must agree too.
    ASSERT_TRUE(sameBits(ProcessorAccess::level(fast), ProcessorAccess::level(ref)) &&
                sameBits(ProcessorAccess::longLevel(fast), ProcessorAccess::longLevel(ref)) &&
                sameBits(ProcessorAccess::smoothedGain(fast), ProcessorAccess::smoothedGain(ref)) &&
                sameBits(ProcessorAccess::limit(fast), ProcessorAccess::limit(ref)))
        << "detectors after " << at + n;
    at += n;
  }
  ASSERT_EQ(firstDifference(a.l, b.l), -1);
  ASSERT_EQ(firstDifference(a.r, b.r), -1);
}

TEST(Processor, FastPathEqualsReferenceBitForBit) {
  std::mt19937 rng(12345);
  for (SimdLevel level : levels()) {
    for (int round = 0; round < 60; ++round) {
      SCOPED_TRACE(testing::Message() << "level " << int(level) << " round " << round);
      Processor fast(round % 3 ? 48000 : 44100);
      randomise(fast, rng, true);
      Processor ref = fast;
      const std::size_t n = 1500 + rng() % 3000;
      const Stereo in = signal(round % 5, n, rng);
      // One block; frame by frame; uneven splits; then a second run with new settings.
      std::vector<std::size_t> splits;
      switch (round % 3) {
        case 0: splits = {n}; break;
        // 700 buffers of a single frame, then one that takes the remainder.
        case 1: splits.assign(n > 700 ? 700 : n, 1), splits.push_back(n); break;
        default:
          for (std::size_t left = n; left > 0;) {
            const std::size_t part = std::min<std::size_t>(left, 1 + rng() % 700);
            splits.push_back(part), left -= part;
          }
      }
      expectSame(fast, ref, in, splits, level);
      // On odd rounds only the settings change, so filters still ringing from the first run meet a
      // new gain, balance or level mode.
      randomise(fast, rng, round % 2 == 0);
      // The new settings went to one processor only; copying it again brings the reference level,
      // running state included.
      ref = fast;
      expectSame(fast, ref, signal((round + 1) % 5, 4096, rng), {512, 512, 37, 1000, 2035}, level);
    }
  }
}

// The cascade lays the active sections out in vectors and passes by their number: every number
// from 1 to 32, each in buffers around the lengths where its bookkeeping changes (one frame, as
// many frames as sections and one more, past a block of 1024 frames).
TEST(Processor, EverySectionCountMatchesReference) {
  std::mt19937 rng(11);
  const std::vector<float> gains{3, -4, 5, -6, 2, -3, 4, -5, 6, -2};
  for (SimdLevel level : levels()) {
    for (std::size_t count = 1; count <= Processor::maxSections; ++count) {
      SCOPED_TRACE(testing::Message() << "level " << int(level) << ", " << count << " sections");
      Processor fast(kRate);
      // The count is filled from the correction first, then the stream equaliser, then the system
      // one: 25 sections become 12 + 10 + 3.
      const std::size_t filters = std::min<std::size_t>(count, HeadphoneCorrection::maxFilters);
      std::vector<float> packed{float(filters), -2};
      for (std::size_t k = 0; k < filters; ++k) {
        // Every gain is non-zero and the highest frequency is 50 · 12² = 7200 Hz, so no section is
        // designed flat and dropped.
        packed.insert(packed.end(), {float(k % 3), 50.0f * float((k + 1) * (k + 1)), k % 2 ? -4.0f : 3.0f, 0.9f});
      }
      fast.setCorrection(std::span<const float>(packed));
      const std::size_t bands = std::min<std::size_t>(count - filters, EQ::bandCount);
      if (bands > 0) fast.setEQ(std::span<const float>(gains.data(), bands));
      if (count > filters + bands) fast.setSystemEQ(std::span<const float>(gains.data(), count - filters - bands));
      std::array<Biquad*, Processor::maxSections> active;
      // Confirms the premise before comparing: a flat section would silently test a smaller
      // number.
      ASSERT_EQ(ProcessorAccess::activeSections(fast, active), int(count));
      Processor ref = fast;
      std::vector<std::size_t> splits{1, count, count + 1, 1030, 4000};
      // Left out for a single section, where one frame fewer would be an empty buffer.
      if (count > 1) splits.insert(splits.begin() + 1, count - 1);
      expectSame(fast, ref, signal(0, 4000, rng), splits, level);
    }
  }
}

TEST(Processor, FullChainOfThirtyTwoSectionsMatchesReference) {
  std::mt19937 rng(7);
  for (SimdLevel level : levels()) {
    SCOPED_TRACE(int(level));
    Processor fast(kRate);
    fast.setEQ(std::vector<float>{6, -5, 4, -3, 2, -2, 3, -4, 5, -6});
    fast.setSystemEQ(std::vector<float>{-2, 3, -4, 5, -6, 6, -5, 4, -3, 2});
    std::vector<float> packed{12, -4};
    for (int k = 0; k < 12; ++k) packed.insert(packed.end(), {float(k % 3), 40.0f * float(k + 1) * float(k + 1), 2.5f, 1.4f});
    fast.setCorrection(std::span<const float>(packed));
    // With automatic level on, the input is measured in a separate pass before the output loop;
    // with it off, the output loop measures it on the way. This covers the first order with a full
    // cascade.
    fast.settings.autoLevel = fast.settings.spikeGuard = true;
    Processor ref = fast;
    expectSame(fast, ref, signal(1, 8192, rng), {512, 512, 1, 2, 3, 4000, 3160}, level);
    // Carries on with the filter states of the run above; the burst ends after 1024 frames, and
    // the remaining input is silence into which all sections ring out.
    expectSame(fast, ref, signal(3, 8192, rng), {8192}, level);
  }
}

TEST(Processor, OutputNeverExceedsTheCeilingNorGoesNaN) {
  std::mt19937 rng(99);
  // Squares of the largest values overflow to infinity, and 1e-40 is denormal, so both ends of the
  // float range reach the filters and detectors.
  const float extremes[] = {FLT_MAX, -FLT_MAX, 1e30f, -1e20f, 1e-40f, 0, -0.0f, 1.0f, -1.0f, 3.0f};
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    Processor p(kRate);
    randomise(p, rng, true);
    p.settings.gain = round % 4 == 0 ? 1e30f : p.settings.gain;
    p.settings.muted = false;
    // Under spike guard the ceiling in force may be lower; 0.98 is the bound that holds whatever
    // the long-term level.
    const float ceiling = p.settings.spikeGuard ? 0.98f : Processor::ceiling;
    for (int buffer = 0; buffer < 4; ++buffer) {
      Stereo in = signal(round % 5, 512, rng);
      if (round % 2) {
        for (std::size_t i = 0; i < in.size(); ++i) {
          in.l[i] = extremes[rng() % std::size(extremes)], in.r[i] = extremes[rng() % std::size(extremes)];
        }
      }
      const Stereo out = run(p, in);
      for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_LE(std::fabs(out.l[i]), ceiling) << i;  // also false for NaN
        ASSERT_LE(std::fabs(out.r[i]), ceiling) << i;
      }
      ASSERT_LE(p.peakLeft(), ceiling);
      // A level update with a non-finite result is skipped, so overflowing squares must not reach
      // the automatic gain.
      ASSERT_TRUE(std::isfinite(p.currentAutoGain()));
    }
  }
}

TEST(Processor, RecoversFromNonFiniteInput) {
  const float bad[] = {NAN, INFINITY, -INFINITY};
  for (float value : bad) {
    for (bool chains : {false, true}) {
      SCOPED_TRACE(testing::Message() << value << (chains ? " with chains" : ""));
      Processor p(kRate);
      p.settings.autoLevel = p.settings.spikeGuard = true;
      if (chains) {
        p.setEQ(EQ::presets[1].gains);
        p.setCorrection(std::vector<float>{1, -3, 0, 1000, 4, 1});
      }
      std::mt19937 rng(3);
      run(p, noise(512, 0.3f, rng));
      Stereo in = noise(512, 0.3f, rng);
      // One bad sample is enough: in a recursive filter it can spoil the rest of the buffer, and
      // the state is restarted only when the buffer ends.
      in.l[100] = value;
      const Stereo hit = run(p, in);
      for (std::size_t i = 0; i < hit.size(); ++i) ASSERT_FALSE(std::isnan(hit.l[i]) || std::isnan(hit.r[i])) << i;
      EXPECT_TRUE(std::isfinite(p.currentAutoGain()));
      // After at most a second the stream plays again.
      Stereo after;
      // 100 buffers of 10 ms: one second is more than six of the limiter's 0.15 s release
      // constants.
      for (int i = 0; i < 100; ++i) after = run(p, noise(480, 0.3f, rng));
      for (std::size_t i = 0; i < after.size(); ++i) ASSERT_TRUE(std::isfinite(after.l[i]) && std::isfinite(after.r[i]));
      // Finite output alone would also be met by lasting silence, so the signal must be audible
      // again.
      EXPECT_GT(p.peakLeft(), 0.05f);
    }
  }
}

TEST(Processor, RealTimeSafety) {
  for (SimdLevel level : levels()) {
    SCOPED_TRACE(int(level));
    Processor p(kRate);
    p.setEQ(EQ::presets[5].gains);
    p.setSystemEQ(EQ::presets[7].gains);
    p.setCorrection(std::vector<float>{2, -3, 0, 1000, 4, 1, 1, 100, 2, 0.7f});
    p.settings.autoLevel = p.settings.spikeGuard = p.settings.mono = true;
    p.settings.balance = 0.3f;
    std::mt19937 rng(5);
    Stereo in = noise(4096, 1.2f, rng);
    unsigned csrBefore = 0, csrAfter = 0;
#if defined(__x86_64__)
    csrBefore = _mm_getcsr();
#endif
    // Counting starts only after the input and the setters' vectors have been built, and stops
    // before the checks, whose messages may allocate.
    gAllocations = 0;
    gCounting = true;
    for (std::int64_t n : {512, 1, 3, 4096, 0}) ProcessorAccess::process(p, in.l.data(), in.r.data(), n, level);
    p.setEQ(EQ::presets[2].gains);  // setters allocate nothing either
    p.setCorrection(std::vector<float>{1, -3, 0, 1000, 4, 1});
    gCounting = false;
#if defined(__x86_64__)
    csrAfter = _mm_getcsr();
#endif
    EXPECT_EQ(gAllocations, 1);  // the vector built for the call, nothing inside
    // The mask selects flush-to-zero (0x8000) and denormals-are-zero (0x0040). The register's
    // exception flags are left out because ordinary arithmetic may set them.
    EXPECT_EQ(csrBefore & 0x8040u, csrAfter & 0x8040u);  // denormal modes restored
  }
}

}  // namespace
}  // namespace quorel
