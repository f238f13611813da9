// What a processing node does for one application: the processor's switches and gain, both
// equalisers' gains and the packed headphone correction (`ProcessingChain`), the request for a
// node (`ProcessingNode`), the node's name, and the one rule that turns an application's settings
// into a chain.
//
//   AppSettings s;
//   s.volume = 150;
//   s.eq = EQ::presets[1].gains;                      // "Bass boost"
//   auto chain = ProcessingChain::make(s, AppSettings::gain(150), EQ::flat,
//                                      Headphones::correction("Sennheiser HD 600"));
//   chain.settings.gain                               // -> 2.25 (150 % on the square law)
//   ProcessingChain::forNode(s, AppSettings::gain(150), …).settings.gain   // -> 2.25, the stream at 1
//   ProcessingChain::forNode(s, AppSettings::gain(40), …).settings         // -> gain 1, inputGain 0.16
//   chain.packedCorrection()                          // -> {10, -6.3, 1, 105, 6.5, 0.7, …} (42 values)
//   processingSinkName("org.example.Player")          // -> "quorel.app.org.example.Player"
//   processingSinkName("Café Player")                 // -> "quorel.app.Caf___Player-" + 8 hex digits (é is two bytes)
//
// A chain is a plain value of fixed size (no allocation to copy it), so that it can cross to the
// audio thread as it is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/audio/headphone_correction.h"
#include "core/audio/processor.h"
#include "core/config/app_settings.h"

namespace quorel {

struct ProcessingChain {
  Processor::Settings settings;
  std::array<float, EQ::bandCount> eq = EQ::flat;        // the application's equaliser, dB
  std::array<float, EQ::bandCount> systemEQ = EQ::flat;  // the system equaliser, dB
  // The headphone correction in the processor's packed layout: the first `correctionSize` values
  // are used, the rest are 0. No correction is {0, 0}.
  std::array<float, Processor::packedCorrectionSize> correction{};
  std::size_t correctionSize = 2;

  std::span<const float> packedCorrection() const { return {correction.data(), correctionSize}; }
  // Packs a correction; filters past the twelfth are dropped (the processor reads no more).
  void setCorrection(const std::optional<HeadphoneCorrection>& headphone);
  // Gives a processor these settings, equalisers and correction (its filter states are kept).
  // noexcept and allocation-free: it runs on the audio thread.
  void applyTo(Processor& processor) const noexcept;
  // Whether both chains have the same equalisers and correction (their filters design the same),
  // whatever their settings. O(bands + correction); noexcept.
  bool sameFilters(const ProcessingChain& other) const noexcept {
    return eq == other.eq && systemEQ == other.systemEQ && correctionSize == other.correctionSize &&
           correction == other.correction;
  }

  // The chain of an application: its switches (mute, balance, mono, automatic level, spike guard)
  // and equaliser, `gain` as the processor's linear gain (the volume after caps, the sleep fade
  // and ducking), the system equaliser and the correction of the output it plays on. The same
  // mapping as `quorel process --volume … --eq … --system-eq … --headphone …`.
  static ProcessingChain make(const AppSettings& app, float gain, const std::array<float, EQ::bandCount>& systemEQ,
                              const std::optional<HeadphoneCorrection>& headphone);
  // The chain of an application's processing node, whose stream already carries
  // `GainSplit::of(gain).stream` and the mute on its own volume: `make` with the node's part of
  // the gain, and the stream's part as the processor's input gain (0 while muted, so that the
  // automatic level holds over the silence).
  static ProcessingChain forNode(const AppSettings& app, float gain, const std::array<float, EQ::bandCount>& systemEQ,
                                 const std::optional<HeadphoneCorrection>& headphone);

  friend bool operator==(const ProcessingChain&, const ProcessingChain&) = default;
};

// How a processed application's linear gain is shared between its stream's own volume and its
// node: the stream carries the gain up to unity (and the mute), the node only the boost above.
// So when the node goes away (the mixer stops, or is killed) the stream plays at or below its
// volume, and stays muted if muted. stream × node = gain; a gain that is not a positive number
// counts as 0.
//
//   GainSplit::of(0.16f)   // -> {.stream = 0.16, .node = 1}    40 %
//   GainSplit::of(2.25f)   // -> {.stream = 1, .node = 2.25}    150 %
struct GainSplit {
  float stream = 1;
  float node = 1;
  static GainSplit of(float gain) noexcept {
    if (!(gain > 0)) return {0, 1};
    return gain <= 1 ? GainSplit{gain, 1} : GainSplit{1, gain};
  }
  friend bool operator==(const GainSplit&, const GainSplit&) = default;
};

// A further output that plays what the node makes, in step with its output.
struct AlsoOutput {
  std::string sink;  // node.name of the device
  float gain = 1;    // linear, after the chain (the device's software level)
  friend bool operator==(const AlsoOutput&, const AlsoOutput&) = default;
};

// What one application's processing node should be.
struct ProcessingNode {
  // The most further outputs one node plays on (the rest of a longer list are left out).
  static constexpr std::size_t maxAlsoOutputs = 8;
  // Frames a working node delays its application by: its playback runs in the cycle its capture
  // is triggered in, and the processor looks at no later samples (bench/processing.sh measures it
  // with a click against an unprocessed copy).
  static constexpr std::int64_t addedLatencyFrames = 0;

  std::string app;          // the application's key
  std::string description;  // what desktop tools show for its sink ("Quorel: Alpha")
  std::string output;       // node.name of the device it plays to; empty: the default output
  ProcessingChain chain;    // its gain leaves out the outputs' software levels
  float outputGain = 1;     // linear, after the chain: the output's software level
  std::vector<AlsoOutput> alsoOutputs;  // further devices, each also fed the chain's result
  friend bool operator==(const ProcessingNode&, const ProcessingNode&) = default;
};

// The node.name of an application's processing sink: "quorel.app." and the key, where every
// character other than an ASCII letter, digit, ".", "-" or "_" becomes "_"; a key that needed
// such a change gets "-" and the 32-bit FNV-1a hash of the key in hex appended, so that two keys
// never share a name. Pure; allocates the result.
std::string processingSinkName(std::string_view key);

// The prefix of every processing sink's name.
inline constexpr std::string_view processingSinkPrefix = "quorel.app.";

}  // namespace quorel
