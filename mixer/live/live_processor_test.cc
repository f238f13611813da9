#include "mixer/live/live_processor.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/audio/headphones.h"

#include "core/audio/detail/allocation_counting.h"  // the test binary's operator new

namespace quorel {
namespace {

constexpr double kRate = 48000;

struct Stereo {
  std::vector<float> l, r;
};

Stereo noise(std::size_t n, float amplitude, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-amplitude, amplitude);
  Stereo s{std::vector<float>(n), std::vector<float>(n)};
  for (std::size_t i = 0; i < n; ++i) s.l[i] = d(rng), s.r[i] = d(rng);
  return s;
}

ProcessingChain fullChain() {
  AppSettings app;
  app.volume = 180;
  app.balance = -0.3f;
  app.autoLevel = true;
  app.spikeGuard = true;
  app.eq = EQ::presets[1].gains;
  return ProcessingChain::make(app, AppSettings::gain(app.volume), EQ::presets[5].gains,
                               Headphones::correction("Sennheiser HD 600"));
}

ProcessingChain mutedChain() {
  AppSettings app;
  app.muted = true;
  return ProcessingChain::make(app, 1, EQ::flat, std::nullopt);
}

// The straightforward form: a Processor with the chain applied, run on the same silence the
// live one is primed with, then fed the same buffers.
Processor reference(const ProcessingChain& chain, double rate) {
  Processor p(rate);
  chain.applyTo(p);
  const auto frames = static_cast<std::size_t>(std::ceil(LiveProcessor::primeSeconds * rate));
  std::vector<float> l(frames), r(frames);
  p.process(l.data(), r.data(), static_cast<std::int64_t>(frames));
  return p;
}

// Buffer lengths covering n frames: one block, frame by frame, or a repeating uneven pattern.
std::vector<std::uint32_t> splits(std::size_t n, const std::string& kind) {
  std::vector<std::uint32_t> out;
  if (kind == "one block") return {static_cast<std::uint32_t>(n)};
  static const std::uint32_t uneven[] = {7, 300, 1, 1024, 13, 4096, 2};
  for (std::size_t done = 0, i = 0; done < n; ++i) {
    std::uint32_t len = kind == "frame by frame" ? 1 : uneven[i % std::size(uneven)];
    len = static_cast<std::uint32_t>(std::min<std::size_t>(len, n - done));
    out.push_back(len);
    done += len;
  }
  return out;
}

TEST(LiveProcessor, GivesTheBitsOfAPlainProcessorFedTheSameBuffers) {
  const Stereo input = noise(12000, 0.7f);
  for (const auto& [name, chain] : {std::pair{"default", ProcessingChain()}, std::pair{"full chain", fullChain()},
                                    std::pair{"muted", mutedChain()}}) {
    for (const std::string kind : {"one block", "frame by frame", "uneven"}) {
      SCOPED_TRACE(std::string(name) + ", " + kind);
      LiveProcessor live(chain);
      live.setRate(kRate);
      Processor ref = reference(chain, kRate);
      Stereo out{std::vector<float>(input.l.size()), std::vector<float>(input.l.size())};
      Stereo expected = input;
      std::size_t at = 0;
      for (std::uint32_t len : splits(input.l.size(), kind)) {
        live.process(&input.l[at], &input.r[at], &out.l[at], &out.r[at], len);
        ref.process(&expected.l[at], &expected.r[at], len);
        at += len;
      }
      ASSERT_EQ(std::memcmp(out.l.data(), expected.l.data(), out.l.size() * sizeof(float)), 0);
      ASSERT_EQ(std::memcmp(out.r.data(), expected.r.data(), out.r.size() * sizeof(float)), 0);
    }
  }
}

TEST(LiveProcessor, CopiesTheInputUntilItKnowsTheRate) {
  const Stereo input = noise(512, 0.5f);
  LiveProcessor live(fullChain());
  Stereo out{std::vector<float>(512), std::vector<float>(512)};
  live.process(input.l.data(), input.r.data(), out.l.data(), out.r.data(), 512);
  EXPECT_EQ(out.l, input.l);
  EXPECT_EQ(out.r, input.r);
  live.setRate(0);  // not a rate: still unprocessed
  live.setRate(std::nan(""));
  live.process(input.l.data(), input.r.data(), out.l.data(), out.r.data(), 512);
  EXPECT_EQ(out.l, input.l);
}

TEST(LiveProcessor, TakesANewChainAndANewRateAtTheNextBuffer) {
  const Stereo input = noise(4096, 0.5f);
  LiveProcessor live;
  live.setRate(kRate);
  Stereo out = input;
  live.process(input.l.data(), input.r.data(), out.l.data(), out.r.data(), 2048);

  // New settings: the processor in use keeps its state and takes them.
  Processor ref = reference(ProcessingChain(), kRate);
  Stereo expected = input;
  ref.process(expected.l.data(), expected.r.data(), 2048);
  ProcessingChain chain;
  chain.settings = fullChain().settings;
  live.setChain(chain);
  chain.applyTo(ref);
  live.process(&input.l[2048], &input.r[2048], &out.l[2048], &out.r[2048], 2048);
  ref.process(&expected.l[2048], &expected.r[2048], 2048);
  EXPECT_EQ(out.l, expected.l);

  // A new rate: a new processor with the chain, as if it had started then.
  live.setRate(44100);
  Processor at44 = reference(chain, 44100);
  Stereo again = input;
  live.process(input.l.data(), input.r.data(), out.l.data(), out.r.data(), 4096);
  at44.process(again.l.data(), again.r.data(), 4096);
  EXPECT_EQ(out.l, again.l);
  EXPECT_EQ(out.r, again.r);
  EXPECT_DOUBLE_EQ(live.rate(), 44100);
}

// A chain that changes only the settings (the sleep fade's gain steps, a mute) reaches the
// processor in use as it is: the output is that of one processor given every chain in turn.
TEST(LiveProcessor, NewSettingsReachTheProcessorInUse) {
  const ProcessingChain full = fullChain();
  ProcessingChain louder = full;
  louder.settings.gain *= 0.5f;
  ProcessingChain muted = louder;
  muted.settings.muted = true;
  muted.settings.mono = false;
  const struct {
    const char* name;
    std::vector<ProcessingChain> chains;
  } rows[] = {
      {"gain steps", {full, louder, full, louder}},
      {"a mute and switches", {full, muted, louder}},
      {"the same chain again", {full, full, full}},
  };
  const Stereo input = noise(1024 * 5, 0.5f);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LiveProcessor live(row.chains.front());
    live.setRate(kRate);
    Processor ref = reference(row.chains.front(), kRate);
    Stereo out = input, expected = input;
    // The first buffer with the initial chain, then one buffer after each chain in turn.
    for (std::size_t k = 0; k <= row.chains.size(); ++k) {
      const std::size_t at = 1024 * k;
      if (k > 0) {
        live.setChain(row.chains[k - 1]);
        ref.settings = row.chains[k - 1].settings;
      }
      live.process(&input.l[at], &input.r[at], &out.l[at], &out.r[at], 1024);
      ref.process(&expected.l[at], &expected.r[at], 1024);
    }
    EXPECT_EQ(out.l, expected.l);
    EXPECT_EQ(out.r, expected.r);
  }
}

// New filters (an equaliser switched on, a correction) crossfade in over `crossfadeSeconds`
// instead of switching at once: against a steady tone no step between samples is larger than the
// tone's own slope, where an abrupt switch jumps; during the fade the output is the old and new
// processors' mix, and afterwards the new processor's alone, carrying on the old one's gain.
TEST(LiveProcessor, NewFiltersCrossfadeIn) {
  constexpr std::size_t block = 256, n = 48 * block, swap = 8 * block;
  Stereo tone{std::vector<float>(n), std::vector<float>(n)};
  for (std::size_t i = 0; i < n; ++i) tone.l[i] = tone.r[i] = 0.25f * std::sin(2 * 3.14159265f * 1000 * i / 48000.0f);
  ProcessingChain flat;
  ProcessingChain corrected = flat;
  corrected.eq[5] = -12;  // 1 kHz
  corrected.setCorrection(HeadphoneCorrection("Test", -6, {{CorrectionFilter::Kind::peaking, 1000, -3, 1}}));
  const auto largestStep = [](const std::vector<float>& x, std::size_t from, std::size_t to) {
    float step = 0;
    for (std::size_t i = from + 1; i < to; ++i) step = std::max(step, std::abs(x[i] - x[i - 1]));
    return step;
  };

  LiveProcessor live(flat);
  live.setRate(kRate);
  Processor before = reference(flat, kRate), abrupt = reference(flat, kRate);
  Stereo out = tone, old = tone, abruptOut = tone;
  for (std::size_t at = 0; at < n; at += block) {
    if (at == swap) {
      live.setChain(corrected);
      corrected.applyTo(abrupt);
    }
    live.process(&tone.l[at], &tone.r[at], &out.l[at], &out.r[at], block);
    before.process(&old.l[at], &old.r[at], block);
    abrupt.process(&abruptOut.l[at], &abruptOut.r[at], block);
  }
  // The new processor as the swap made it: designed with the chain, carrying on the old state.
  Processor after(kRate);
  corrected.applyTo(after);
  {
    Processor atSwap = reference(flat, kRate);
    Stereo head = tone;
    atSwap.process(head.l.data(), head.r.data(), swap);
    after.continueFrom(atSwap);
  }
  Stereo fresh = tone;
  after.process(&fresh.l[swap], &fresh.r[swap], n - swap);

  const auto fade = static_cast<std::size_t>(std::lround(LiveProcessor::crossfadeSeconds * kRate));
  for (std::size_t i = swap; i < n; ++i) {
    const float w = std::min(1.0f, float(i - swap + 1) / float(fade));
    const float want = old.l[i] + w * (fresh.l[i] - old.l[i]);
    ASSERT_NEAR(out.l[i], want, 1e-6f) << "frame " << i - swap << " after the swap";
  }
  const float slope = largestStep(old.l, 0, swap);  // the louder, old tone's own slope
  EXPECT_LE(largestStep(out.l, swap - block, swap + 2 * fade), slope * 1.05f);
  EXPECT_GT(largestStep(abruptOut.l, swap - block, swap + 2 * fade), slope * 2);  // what the fade avoids
  EXPECT_LT(largestStep(out.l, n - block, n), slope / 4);  // 18 dB lower: the new filters are in
}

TEST(LiveProcessor, AllocatesNothingOnTheAudioThread) {
  const Stereo input = noise(4096, 0.9f);
  Stereo out = input;
  LiveProcessor live(fullChain());
  live.setRate(kRate);
  live.process(input.l.data(), input.r.data(), out.l.data(), out.r.data(), 1024);
  live.setChain(mutedChain());
  live.setRate(96000);  // a processor waiting to be swapped in
  gCounting = true;
  gAllocations = 0;
  // The buffers: a new chain and a new processor are taken, then the full chain runs with
  // automatic level, spike guard and limiting.
  live.process(input.l.data(), input.r.data(), out.l.data(), out.r.data(), 4096);
  live.process(input.l.data(), input.r.data(), out.l.data(), out.r.data(), 4096);
  gCounting = false;
  EXPECT_EQ(gAllocations, 0);
  // New filters at the same rate: the crossfade runs both processors, across several buffers.
  live.setChain(fullChain());
  gCounting = true;
  live.process(input.l.data(), input.r.data(), out.l.data(), out.r.data(), 512);
  live.process(input.l.data(), input.r.data(), out.l.data(), out.r.data(), 4096);
  gCounting = false;
  EXPECT_EQ(gAllocations, 0);
}

// A mute fades with the processor's 10 ms time constant instead of cutting the sound: 1 ms
// windows of a steady tone fall step by step and reach silence within a tenth of a second.
TEST(LiveProcessor, MuteFades) {
  const std::size_t n = 4800;
  Stereo tone{std::vector<float>(n), std::vector<float>(n)};
  for (std::size_t i = 0; i < n; ++i) tone.l[i] = tone.r[i] = 0.5f * std::sin(2 * 3.14159265f * 1000 * i / 48000.0f);
  LiveProcessor live;
  live.setRate(kRate);
  Stereo out = tone;
  live.process(tone.l.data(), tone.r.data(), out.l.data(), out.r.data(), 480);
  live.setChain(mutedChain());
  live.process(&tone.l[480], &tone.r[480], &out.l[480], &out.r[480], static_cast<std::uint32_t>(n - 480));
  std::vector<double> windows;  // RMS of 1 ms windows from the mute on
  for (std::size_t w = 480; w + 48 <= n; w += 48) {
    double sum = 0;
    for (std::size_t i = w; i < w + 48; ++i) sum += out.l[i] * out.l[i];
    windows.push_back(std::sqrt(sum / 48));
  }
  EXPECT_GT(windows[0], 0.5 * 0.707 * 0.8);  // the first millisecond still sounds
  EXPECT_LT(windows[0], 0.5 * 0.707);
  for (std::size_t i = 1; i < 30; ++i) EXPECT_LT(windows[i], windows[i - 1]) << "window " << i;
  EXPECT_LT(windows[9], windows[0] * 0.45);   // about e^-1 after 10 ms
  EXPECT_LT(windows.back(), 1e-3);            // below -60 dB after 90 ms
}

TEST(LiveProcessor, MetersTheOutputSinceTheLastTake) {
  Stereo input{std::vector<float>(1000, 0.25f), std::vector<float>(1000, -0.5f)};
  LiveProcessor live;
  live.setRate(kRate);
  Stereo out = input;
  live.process(input.l.data(), input.r.data(), out.l.data(), out.r.data(), 1000);
  const LevelMeter::Reading r = live.takeMeters();
  EXPECT_EQ(r.frames, 1000u);
  EXPECT_FLOAT_EQ(r.peak, 0.5f);
  EXPECT_NEAR(r.rms(), 0.5, 1e-6);
  EXPECT_FLOAT_EQ(r.reduction, 1.0f);
  EXPECT_EQ(live.takeMeters().frames, 0u);
}

// The two threads at once: the audio thread runs buffer after buffer while the control thread
// changes the filters (each change a new processor, swapped in with a crossfade) and frees what
// was put aside. Under the sanitizers this fails on any access to a processor after it was
// handed back; otherwise the output must stay finite and bounded.
TEST(LiveProcessor, SwapsWhileTheAudioThreadRuns) {
  ProcessingChain flat, cut = flat;
  cut.eq[5] = -12;
  LiveProcessor live(flat);
  live.setRate(kRate);
  std::atomic<bool> stop{false};
  std::atomic<float> largest{0};
  std::thread audio([&] {
    const Stereo input = noise(64, 0.5f);
    Stereo out = input;
    while (!stop.load(std::memory_order_relaxed)) {
      live.process(input.l.data(), input.r.data(), out.l.data(), out.r.data(), 64);
      for (float x : out.l) largest.store(std::max(largest.load(std::memory_order_relaxed), std::fabs(x)), std::memory_order_relaxed);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    live.setChain(i % 2 == 0 ? cut : flat);
    if (i % 3 == 0) (void)live.takeMeters();
    if (i % 8 == 0) std::this_thread::yield();
  }
  stop = true;
  audio.join();
  EXPECT_TRUE(std::isfinite(largest.load()));
  EXPECT_LE(largest.load(), 1.0f);
}

}  // namespace
}  // namespace quorel
