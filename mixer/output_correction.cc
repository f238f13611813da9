/*
 * Picks a headphone model for an output device and looks up its filters. A device rule is
 * consulted first, and the shown name is guessed from when no rule has a headphone entry; the
 * chosen model then goes to the table for its source and correction. Once a model is chosen a
 * value comes back even if nothing applies, with a note in place of the correction, so describe()
 * can say why.
 */
#include "mixer/output_correction.h"

#include <algorithm>
#include <cmath>

#include "core/audio/headphones.h"

namespace quorel {

namespace {

// Whether a correction changes the sound: some filter with a gain other than 0 dB at a frequency
// the processor can use.
bool changesSomething(const HeadphoneCorrection& c) {
  // An empty filter list gives false, and so does one whose gains are 0 dB throughout; a single
  // filter of 3 dB at 1000 Hz is enough for true.
  return std::any_of(c.filters.begin(), c.filters.end(), [](const CorrectionFilter& f) {
    return std::isfinite(f.gain) && f.gain != 0 && std::isfinite(f.frequency) && f.frequency > 0;
  });
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

std::string OutputCorrection::describe() const {
  std::string out = model + " (" + (from == From::rule ? std::string("named by the device rule")
                                                       : "guessed from " + quoted(guessedFrom));
  if (!source.empty()) out += "; " + source;
  out += ")";
  if (!note.empty()) out += ": " + note;
  return out;
}

std::optional<OutputCorrection> OutputCorrection::of(const Graph::Device& sink, const Config& config) {
  if (sink.own) return std::nullopt;
  OutputCorrection out;
  // A rule without a headphone entry falls through to the guess, unlike one whose entry is empty.
  if (auto rule = config.rule(sink.name); rule && rule->headphone) {
    if (rule->headphone->empty()) return std::nullopt;  // chosen: no correction, and no guess
    out.model = *rule->headphone;
    out.from = From::rule;
  } else {
    out.guessedFrom = sink.alias.empty() ? sink.description : sink.alias;
    auto guessed = Headphones::guess(out.guessedFrom);
    if (!guessed) return std::nullopt;
    out.model = std::string(*guessed);
  }
  const auto source = Headphones::source(out.model);
  if (!source) {
    // The source stays empty on this path, so describe() leaves it out: a rule naming X reads `X
    // (named by the device rule): no built-in model is named "X"; no correction applied`.
    out.note = "no built-in model is named " + quoted(out.model);
    if (auto like = Headphones::guess(out.model)) out.note += " (did you mean " + quoted(std::string(*like)) + "?)";
    out.note += "; no correction applied";
    return out;
  }
  out.source = std::string(*source);
  auto correction = Headphones::correction(out.model);
  if (correction && changesSomething(*correction)) {
    out.correction = std::move(correction);
  } else {
    out.note = out.source == "unmeasured" ? "not measured, so no correction applied"
                                          : "its correction changes nothing";
  }
  return out;
}

}  // namespace quorel
