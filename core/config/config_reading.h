// Reading a configuration document as a running mixer takes a file: the document's own decoder
// (json::Codec<Config>), plus what a person who edits the file by hand expects of the equaliser
// fields, with a note for each thing it did on the reader's behalf.
//
//   auto r = readConfig(json::parse(R"({"apps":{"a":{"eqPreset":"Bass boost"}}})").value(), nullptr);
//   r->config.settings("a").eq      // -> the gains of "Bass boost" (the name alone chose them)
//   Config running = r->config;
//   auto edited = readConfig(json::parse(R"({"apps":{"a":{"eq":[1,2,3]}}})").value(), &running);
//   edited->config.settings("a").eq // -> still the gains of "Bass boost"
//   edited->notes                   // -> {"apps[\"a\"].eq: expected 10 gains in dB, got 3; the previous gains are kept"}
//
// The rules, for each application of `apps`, each application of each profile and the system
// equaliser (`systemEQ` with `systemEQPreset`):
//  - A preset name alone chooses the preset's gains: when the equaliser list is missing or null,
//    or when `previous` holds the same application (profile, system) with another preset name and
//    the same gains (the name was edited, the list left as it was). An unknown name leaves the
//    gains as they would be otherwise, with a note naming the presets.
//  - A list that does not hold exactly ten numbers is not taken: the gains of the same place in
//    `previous` stay (flat without one, or the preset's when it names one), with a note. A list
//    with an element that is not a number fails like any value of the wrong kind.
// `previous` is the configuration running before this read (none at start).
#pragma once

#include <string>
#include <vector>

#include "core/config/config.h"
#include "core/json/json_fwd.h"

namespace quorel {

struct ConfigReading {
  Config config;
  std::vector<std::string> notes;  // "<JSON path>: <what was done and why>", in document order
};

// Decodes `document` by the rules above. Fails only where json::decode<Config> fails.
[[nodiscard]] json::Result<ConfigReading> readConfig(const json::Value& document, const Config* previous);

}  // namespace quorel
