// The headphone correction an output device gets: the model its device rule names
// (`DeviceRule::headphone`), else the model `Headphones::guess` finds in the name the device shows
// (its alias, which Bluetooth devices carry, else its description).
//
//   Graph::Device sink{.name = "bluez_output.AC_80_0A", .description = "WH-1000XM5", .alias = "WH-1000XM5"};
//   auto c = OutputCorrection::of(sink, Config());
//   c->model                 // -> "Sony WH-1000XM5"
//   c->from                  // -> OutputCorrection::From::name
//   c->correction->filters   // -> ten filters, applied by every processing node that plays there
//   c->describe()            // -> "Sony WH-1000XM5 (guessed from \"WH-1000XM5\"; oratory1990)"
//
// A model measured as "unmeasured" in the table, or whose filters change nothing, applies no
// correction and says so in `note`; so does a rule naming a model the table does not have. A rule
// whose model is empty asks for no correction at all: the name is not guessed from either.
#pragma once

#include <optional>
#include <string>

#include "core/audio/headphone_correction.h"
#include "core/config/config.h"
#include "mixer/graph.h"

namespace quorel {

struct OutputCorrection {
  enum class From { rule, name };

  std::string model;   // the model the rule names or the guess found
  From from = From::name;
  std::string guessedFrom;  // the device name the guess read (From::name)
  std::string source;  // the table's label of the measurement ("oratory1990", "unmeasured"); empty
                       // for a model the table does not have
  std::optional<HeadphoneCorrection> correction;  // what processing applies; nothing when it would
                                                  // change nothing
  std::string note;    // why nothing applies; empty when the correction applies

  bool applies() const { return correction.has_value(); }
  // One line for people: the model, where it came from, the source, and the note.
  std::string describe() const;

  // The correction of `sink` under `config`: nothing for the mixer's own sinks and for a device
  // without a rule naming a model and without a model in its name. Allocates; O(table).
  [[nodiscard]] static std::optional<OutputCorrection> of(const Graph::Device& sink, const Config& config);

  friend bool operator==(const OutputCorrection&, const OutputCorrection&) = default;
};

}  // namespace quorel
