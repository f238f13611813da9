/*
 * Builds the plain value that configures a processor, and derives the name of an application's
 * sink. `make` gathers the switches, gain, equalisers and packed correction; `forNode` calls it
 * with the node's share of the gain and then fills in the input gain. Packing allocates, so it is
 * done here, before `applyTo` hands the finished chain to a processor.
 */
#include "mixer/processing.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace quorel {

void ProcessingChain::setCorrection(const std::optional<HeadphoneCorrection>& headphone) {
  const std::vector<float> packed = Processor::pack(headphone);
  // Clears what a longer earlier correction left behind: `sameFilters` and `==` compare the whole
  // array, not just the used part.
  correction.fill(0);
  correctionSize = std::min(packed.size(), correction.size());
  std::copy_n(packed.begin(), correctionSize, correction.begin());
}

void ProcessingChain::applyTo(Processor& processor) const noexcept {
  processor.settings = settings;
  processor.setEQ(std::span<const float>(eq));
  processor.setSystemEQ(std::span<const float>(systemEQ));
  processor.setCorrection(packedCorrection());
}

ProcessingChain ProcessingChain::make(const AppSettings& app, float gain,
                                      const std::array<float, EQ::bandCount>& systemEQ,
                                      const std::optional<HeadphoneCorrection>& headphone) {
  ProcessingChain chain;
  chain.settings = Processor::Settings{
      .gain = gain,
      .muted = app.muted,
      .balance = app.balance,
      .mono = app.mono,
      .autoLevel = app.autoLevel,
      .spikeGuard = app.spikeGuard,
  };
  chain.eq = app.eq;
  chain.systemEQ = systemEQ;
  chain.setCorrection(headphone);
  return chain;
}

ProcessingChain ProcessingChain::forNode(const AppSettings& app, float gain,
                                         const std::array<float, EQ::bandCount>& systemEQ,
                                         const std::optional<HeadphoneCorrection>& headphone) {
  const GainSplit split = GainSplit::of(gain);
  ProcessingChain chain = make(app, split.node, systemEQ, headphone);
  // Set after `make`, which leaves the input gain at its default.
  chain.settings.inputGain = app.muted ? 0.0f : split.stream;
  return chain;
}

std::string processingSinkName(std::string_view key) {
  std::string name(processingSinkPrefix);
  bool changed = false;
  for (char c : key) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
    name += plain ? c : '_';
    changed = changed || !plain;
  }
  if (changed) {
    std::uint32_t hash = 2166136261u;
    // Hashes the original key, not the replaced one, so "a b" and "a\tb", which both become "a_b",
    // still differ. `unsigned char` keeps bytes above 127 from being sign-extended into the upper
    // bits.
    for (unsigned char c : key) hash = (hash ^ c) * 16777619u;
    char hex[10];
    std::snprintf(hex, sizeof hex, "-%08x", static_cast<unsigned>(hash));
    name += hex;
  }
  return name;
}

}  // namespace quorel
