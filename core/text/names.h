// Finding a name in a fixed list the way people type it: exact, then ignoring case, and
// suggestions for near spellings.
//
//   const std::string_view presets[] = {"Flat", "Bass boost", "Bass cut"};
//   text::matchingNames("bass boost", presets)    // -> {1}
//   text::matchingNames("Bass", presets)          // -> {}
//   text::similarNames("Bass bost", presets)      // -> {"Bass boost"}
//   text::similarNames("HD600", {"Sennheiser HD 600", "Sennheiser HD 650"})
//       // -> {"Sennheiser HD 600"}: the model without its maker and spaces
//   text::similarNames("HD 610", {"Sennheiser HD 600", "Sennheiser HD 650"})
//       // -> {"Sennheiser HD 600", "Sennheiser HD 650"}: both one edit away
//   text::editDistance("flta", "flat")            // -> 1
//
// And the refusal for a name that names nothing, with the way out:
//   const text::Named outputs[] = {{"Speakers", "alsa_output.pci"}, {"USB DAC", "alsa_output.usb"}};
//   text::unknownName({"output device", "outputs are", "there is no output"}, "Speakrs", outputs)
//       // -> "unknown output device: Speakrs — did you mean \"Speakers\" (alsa_output.pci)?"
//   text::unknownName({"output device", "outputs are", "there is no output"}, "Headphones", outputs)
//       // -> "unknown output device: Headphones — outputs are: \"Speakers\" (alsa_output.pci),
//       //     \"USB DAC\" (alsa_output.usb)"
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::text {

// The positions of the names that `input` names: the first name equal to it byte for byte when
// there is one; otherwise every name equal to it after full lower-case mapping, up to canonical
// equivalence. Empty when none; more than one when the input is ambiguous. O(names × length);
// allocates.
[[nodiscard]] std::vector<std::size_t> matchingNames(std::string_view input, std::span<const std::string_view> names);

// Up to `limit` names that `input` may have meant, nearest first (ties in list order). Both are
// compared lower-cased, canonically, without spaces, hyphens and underscores ("WH1000XM4" is
// "Sony WH-1000XM4"); a name is near when that form of the input is within a quarter of its length
// in edits (at least one) of that form of the name or of the name without its first word (the
// maker), or when an input of three or more characters is part of the name. Names that differ
// from the input only in that form come alone. O(names × length²).
[[nodiscard]] std::vector<std::string_view> similarNames(std::string_view input,
                                                         std::span<const std::string_view> names,
                                                         std::size_t limit = 3);

// The number of insertions, deletions, substitutions and swaps of neighbours that turn one text
// into the other, counted in code points (ill-formed UTF-8 counts byte by byte). O(|a| × |b|).
[[nodiscard]] std::size_t editDistance(std::string_view a, std::string_view b);

// Something a person may name: its shown name and its key (an id, a node name); an empty key or
// one equal to the name is not shown.
struct Named {
  std::string_view name;
  std::string_view key;
};

// How a refusal speaks of one kind of thing.
struct NameKind {
  std::string_view kind;  // "output device": "unknown output device: X"
  std::string_view list;  // "outputs are": "— outputs are: \"A\", \"B\""
  std::string_view none;  // "there is no output": said when `candidates` is empty
};

// "unknown KIND: INPUT — " and the way out: the near candidates (similarNames over both names and
// keys) as "did you mean \"A\" (key) or \"B\"?", else every candidate after `list`, else `none`.
// Allocates; O(candidates × length²).
[[nodiscard]] std::string unknownName(const NameKind& kind, std::string_view input, std::span<const Named> candidates);

}  // namespace quorel::text
