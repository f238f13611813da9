#include "mixer/processing.h"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/audio/headphones.h"

namespace quorel {
namespace {

// A correction with more filters than the processor reads (14 of its 12).
HeadphoneCorrection longCorrection() {
  HeadphoneCorrection c;
  c.name = "Long";
  c.preamp = -6;
  for (int i = 0; i < 14; ++i) {
    c.filters.push_back({i % 3 == 0 ? CorrectionFilter::Kind::lowShelf : CorrectionFilter::Kind::peaking,
                         60.0f * float(i + 1), i % 2 ? 3.0f : -2.0f, 1.2f});
  }
  return c;
}

// The chain of an application drives a processor exactly as setting every part by hand does (the
// way `quorel process` sets one up): the same samples come out.
TEST(ProcessingChain, ConfiguresAProcessorAsTheSettingsSay) {
  struct Case {
    const char* what;
    AppSettings app;
    float gain;
    std::array<float, EQ::bandCount> systemEQ;
    std::optional<HeadphoneCorrection> correction;
  };
  AppSettings everything;
  everything.muted = false;
  everything.balance = -0.4f;
  everything.mono = true;
  everything.autoLevel = true;
  everything.spikeGuard = true;
  everything.eq = EQ::presets[1].gains;
  AppSettings muted;
  muted.muted = true;
  const Case cases[] = {
      {"neutral", AppSettings(), 1, EQ::flat, std::nullopt},
      {"every switch, a boost, both equalisers, a table correction", everything, 4, EQ::presets[2].gains,
       Headphones::correction("Sennheiser HD 600")},
      {"a correction longer than the processor reads", AppSettings(), 1, EQ::flat, longCorrection()},
      {"muted", muted, 1, EQ::flat, std::nullopt},
  };
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  std::vector<float> l(4096), r(4096);
  for (std::size_t i = 0; i < l.size(); ++i) l[i] = noise(rng), r[i] = noise(rng);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProcessingChain chain = ProcessingChain::make(c.app, c.gain, c.systemEQ, c.correction);
    Processor viaChain(48000), byHand(48000);
    chain.applyTo(viaChain);
    byHand.settings = Processor::Settings{.gain = c.gain,
                                          .muted = c.app.muted,
                                          .balance = c.app.balance,
                                          .mono = c.app.mono,
                                          .autoLevel = c.app.autoLevel,
                                          .spikeGuard = c.app.spikeGuard};
    byHand.setEQ(std::span<const float>(c.app.eq));
    byHand.setSystemEQ(std::span<const float>(c.systemEQ));
    byHand.setCorrection(c.correction);
    std::vector<float> l1 = l, r1 = r, l2 = l, r2 = r;
    viaChain.process(l1.data(), r1.data(), static_cast<std::int64_t>(l1.size()));
    byHand.process(l2.data(), r2.data(), static_cast<std::int64_t>(l2.size()));
    EXPECT_EQ(l1, l2);
    EXPECT_EQ(r1, r2);
  }
}

// The stream carries the gain up to unity, the node the rest: fed with the stream at its part,
// the node's chain gives what the whole chain gives on the untouched input (the automatic level
// included), and without the node the stream is never louder than its volume.
TEST(ProcessingChain, NodeAndStreamShareTheGain) {
  struct Case {
    const char* what;
    float gain;
    GainSplit want;
  };
  const Case cases[] = {
      {"40 %", AppSettings::gain(40), {AppSettings::gain(40), 1}},
      {"100 %", 1, {1, 1}},
      {"150 %", AppSettings::gain(150), {1, AppSettings::gain(150)}},
      {"silent", 0, {0, 1}},
      {"not a number", NAN, {0, 1}},
  };
  AppSettings app;
  app.autoLevel = true;
  app.eq = EQ::presets[1].gains;
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
  std::vector<float> l(48000), r(48000);
  for (std::size_t i = 0; i < l.size(); ++i) l[i] = noise(rng), r[i] = noise(rng);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GainSplit split = GainSplit::of(c.gain);
    EXPECT_EQ(split, c.want);
    EXPECT_LE(split.stream, 1);
    if (!(c.gain > 0)) continue;
    Processor whole(48000), node(48000);
    ProcessingChain::make(app, c.gain, EQ::flat, std::nullopt).applyTo(whole);
    ProcessingChain::forNode(app, c.gain, EQ::flat, std::nullopt).applyTo(node);
    // Primed on silence as a live node is, so that both gain smoothings start where they belong.
    std::vector<float> quiet(4800);
    whole.process(quiet.data(), std::vector<float>(4800).data(), 4800);
    node.process(quiet.data(), std::vector<float>(4800).data(), 4800);
    std::vector<float> l1 = l, r1 = r, l2 = l, r2 = r;
    for (std::size_t i = 0; i < l2.size(); ++i) l2[i] *= split.stream, r2[i] *= split.stream;
    float worst = 0;
    for (std::size_t at = 0; at < l.size(); at += 480) {
      whole.process(l1.data() + at, r1.data() + at, 480);
      node.process(l2.data() + at, r2.data() + at, 480);
    }
    for (std::size_t i = 0; i < l.size(); ++i) worst = std::max(worst, std::abs(l1[i] - l2[i]));
    EXPECT_LT(worst, 1e-4f);
  }
  AppSettings muted = app;
  muted.muted = true;
  EXPECT_EQ(ProcessingChain::forNode(muted, 0.5f, EQ::flat, std::nullopt).settings.inputGain, 0);
}

TEST(ProcessingChain, NoCorrectionPacksToNothing) {
  const ProcessingChain chain = ProcessingChain::make(AppSettings(), 1, EQ::flat, std::nullopt);
  EXPECT_EQ(std::vector<float>(chain.packedCorrection().begin(), chain.packedCorrection().end()),
            (std::vector<float>{0, 0}));
}

TEST(ProcessingSinkName, KeepsPlainKeysAndHashesTheOthers) {
  struct Case {
    const char* key;
    const char* name;  // a prefix of it when `hashed`
    bool hashed;
  };
  const Case cases[] = {
      {"org.example.Player", "quorel.app.org.example.Player", false},
      {"firefox_bin-2", "quorel.app.firefox_bin-2", false},
      {"Café Player", "quorel.app.Caf___Player-", true},  // é is two bytes
      {"a b", "quorel.app.a_b-", true},
      {"", "quorel.app.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string name = processingSinkName(c.key);
    if (c.hashed) {
      EXPECT_EQ(name.substr(0, std::string(c.name).size()), c.name);
      EXPECT_EQ(name.size(), std::string(c.name).size() + 8);
    } else {
      EXPECT_EQ(name, c.name);
    }
  }
  // A key that needed a change never takes the name of one that did not.
  EXPECT_NE(processingSinkName("a b"), processingSinkName("a_b"));
  EXPECT_NE(processingSinkName("a b"), processingSinkName("a\tb"));
}

}  // namespace
}  // namespace quorel
