// The headphone correction an output device gets: the one its device rule names
// (`DeviceRule::headphone`: a correction the user imported, else a model of the built-in table),
// else the model `Headphones::guess` finds in the name the device shows (its alias, which
// Bluetooth devices carry, else its description).
//
//   Graph::Device sink{.name = "bluez_output.AC_80_0A", .description = "WH-1000XM5", .alias = "WH-1000XM5"};
//   auto c = OutputCorrection::of(sink, Config());
//   c->model                 // -> "Sony WH-1000XM5"
//   c->from                  // -> OutputCorrection::From::name
//   c->correction->filters   // -> ten filters, applied by every processing node that plays there
//   c->describe()            // -> "Sony WH-1000XM5 (guessed from \"WH-1000XM5\"; oratory1990)"
//
//   const std::vector<HeadphoneCorrection> mine{*HeadphoneCorrection::parse("My HD 600", "Filter 1: ON PK Fc 1000 Hz Gain -3 dB Q 1")};
//   OutputCorrection::of(usb, configWhoseRuleNames("my hd 600"), mine)->describe()
//       // -> "My HD 600 (named by the device rule; imported)"
//
// A rule's name matches an imported correction first (exactly, else in any case), then the
// table (exactly). A model measured as "unmeasured" in the table, or whose filters change
// nothing, applies no correction and says so in `note`; so does a rule naming a correction that
// is neither imported nor in the table (one removed since, say). A rule whose model is empty asks
// for no correction at all: the name is not guessed from either.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/audio/headphone_correction.h"
#include "core/config/config.h"
#include "mixer/graph.h"

namespace quorel {

struct OutputCorrection {
  enum class From { rule, name };
  // The `source` of an imported correction.
  static constexpr std::string_view importedSource = "imported";

  std::string model;   // the model the rule names or the guess found
  From from = From::name;
  std::string guessedFrom;  // the device name the guess read (From::name)
  std::string source;  // the table's label of the measurement ("oratory1990", "unmeasured"), or
                       // importedSource; empty for a name that is neither
  std::optional<HeadphoneCorrection> correction;  // what processing applies; nothing when it would
                                                  // change nothing
  std::string note;    // why nothing applies; empty when the correction applies

  bool applies() const { return correction.has_value(); }
  // One line for people: the model, where it came from, the source, and the note.
  std::string describe() const;

  // The correction of `sink` under `config` with the user's `imported` corrections: nothing for
  // the mixer's own sinks and for a device without a rule naming a model and without a model in
  // its name. Allocates; O(table + imported).
  [[nodiscard]] static std::optional<OutputCorrection> of(const Graph::Device& sink, const Config& config,
                                                          std::span<const HeadphoneCorrection> imported = {});

  friend bool operator==(const OutputCorrection&, const OutputCorrection&) = default;
};

}  // namespace quorel
