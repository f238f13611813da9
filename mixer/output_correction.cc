/*
 * Settles which headphone correction a sink gets and words the explanation for it. A device rule
 * is consulted first and the device's own name only when the rule sets no headphone; an imported
 * match returns early, while the other names go on to the built-in table. Each result carries
 * either a correction or a note saying why there is none, and describe() joins these parts into
 * one line.
 */
#include "mixer/output_correction.h"

#include <algorithm>
#include <cmath>

#include "core/audio/headphones.h"
#include "core/text/names.h"
#include "mixer/control/configure.h"

namespace quorel {

namespace {

// Whether a correction changes the sound: some filter with a gain other than 0 dB at a frequency
// the processor can use.
bool changesSomething(const HeadphoneCorrection& c) {
  // An empty filter list yields false, and so does a NaN gain, which the comparison with 0 alone
  // would let through.
  return std::any_of(c.filters.begin(), c.filters.end(), [](const CorrectionFilter& f) {
    return std::isfinite(f.gain) && f.gain != 0 && std::isfinite(f.frequency) && f.frequency > 0;
  });
}

std::string inQuotes(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

// An empty source or note drops out with its separator, so an unknown rule name reads: X (named by
// the device rule): no built-in model…
std::string OutputCorrection::describe() const {
  std::string out = model + " (" + (from == From::rule ? std::string("named by the device rule")
                                                       : "guessed from " + inQuotes(guessedFrom));
  if (!source.empty()) out += "; " + source;
  out += ")";
  if (!note.empty()) out += ": " + note;
  return out;
}

std::optional<OutputCorrection> OutputCorrection::of(const Graph::Device& sink, const Config& config,
                                                     std::span<const HeadphoneCorrection> imported) {
  if (sink.own) return std::nullopt;
  OutputCorrection out;
  // An unset headphone falls through to the guess; one set to an empty string ends the search
  // below.
  if (auto rule = config.rule(sink.name); rule && rule->headphone) {
    if (rule->headphone->empty()) return std::nullopt;  // chosen: no correction, and no guess
    out.model = *rule->headphone;
    out.from = From::rule;
    if (const auto found = Configure::findImported(imported, out.model)) {
      const HeadphoneCorrection& mine = imported[*found];
      // Takes the imported spelling, so a rule saying "my hd 600" reports "My HD 600".
      out.model = mine.name;
      out.source = std::string(importedSource);
      if (changesSomething(mine)) {
        out.correction = mine;
      } else {
        out.note = "its correction changes nothing";
      }
      return out;
    }
  } else {
    out.guessedFrom = sink.alias.empty() ? sink.description : sink.alias;
    auto guessed = Headphones::guess(out.guessedFrom);
    if (!guessed) return std::nullopt;
    out.model = std::string(*guessed);
  }
  const auto source = Headphones::source(out.model);
  if (!source) {
    out.note = "no built-in model or imported correction is named " + inQuotes(out.model);
    std::vector<std::string> near;
    if (auto like = Headphones::guess(out.model)) near.emplace_back(*like);
    for (std::string_view n : text::similarNames(out.model, Configure::importedNames(imported), 2)) near.emplace_back(n);
    // Two candidates A and B give (did you mean "A" or "B"?), and none adds nothing.
    for (std::size_t i = 0; i < near.size(); ++i) {
      out.note += (i == 0 ? " (did you mean " : " or ") + inQuotes(near[i]) + (i + 1 == near.size() ? "?)" : "");
    }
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
