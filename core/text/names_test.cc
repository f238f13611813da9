#include "core/text/names.h"

#include <gtest/gtest.h>

namespace quorel::text {
namespace {

TEST(Names, MatchingNames) {
  const std::string_view names[] = {"Flat", "Bass boost", "Caf\u00e9", "Loud", "LOUD"};
  struct Case {
    std::string_view input;
    std::vector<std::size_t> want;
  };
  const Case cases[] = {
      {"Bass boost", {1}},
      {"bass boost", {1}},
      {"BASS BOOST", {1}},
      {"cafe\u0301", {2}},    // canonically equivalent
      {"CAFE\u0301", {2}},
      {"Loud", {3}},          // an exact match settles it
      {"loud", {3, 4}},       // otherwise two names differ only in case: ambiguous
      {"Bass", {}},
      {"bass  boost", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(matchingNames(c.input, names), c.want);
  }
}

TEST(Names, SimilarNames) {
  const std::string_view models[] = {"Sennheiser HD 560S", "Sennheiser HD 600", "Sennheiser HD 650",
                                     "Sennheiser HD 6XX",  "Sony WF-1000XM4",   "Sony WH-1000XM4",
                                     "Sony WH-1000XM5",    "Bose QuietComfort 45"};
  const std::string_view presets[] = {"Flat", "Bass boost", "Bass cut", "Treble boost", "Voice", "Loudness"};
  struct Case {
    std::string_view input;
    std::span<const std::string_view> names;
    std::vector<std::string_view> want;
  };
  const Case cases[] = {
      {"HD600", models, {"Sennheiser HD 600"}},  // the same without maker and spaces comes alone
      {"sennheiser hd600", models, {"Sennheiser HD 600"}},
      {"WH1000XM4", models, {"Sony WH-1000XM4"}},
      {"WH1000XM3", models, {"Sony WH-1000XM4", "Sony WH-1000XM5", "Sony WF-1000XM4"}},  // nearest first
      {"Sennheiser HD 610", models, {"Sennheiser HD 600", "Sennheiser HD 650", "Sennheiser HD 6XX"}},
      {"Bose QC45", models, {}},
      {"Bass bost", presets, {"Bass boost"}},
      {"flta", presets, {"Flat"}},
      {"bass", presets, {"Bass boost", "Bass cut"}},  // part of the name
      {"xyz", presets, {}},
      {"", presets, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(similarNames(c.input, c.names), c.want);
  }
}

TEST(Names, EditDistance) {
  struct Case {
    std::string_view a, b;
    std::size_t want;
  };
  const Case cases[] = {
      {"", "", 0},        {"flat", "flat", 0}, {"flta", "flat", 1}, {"flat", "fat", 1},
      {"fat", "flat", 1}, {"", "abc", 3},      {"kitten", "sitting", 3},
      {"\u00e9t\u00e9", "ete", 2},  // code points, not bytes
      {"a\xff", "a\xfe", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(editDistance(c.a, c.b), c.want);
  }
}

TEST(Names, UnknownName) {
  const NameKind outputs{"output device", "outputs are", "there is no output"};
  const Named two[] = {{"Speakers", "alsa_output.pci"}, {"USB DAC", "alsa_output.usb-dac"}};
  const Named profiles[] = {{"Night", ""}, {"Day", "Day"}};
  struct Case {
    std::string_view row, input;
    std::span<const Named> candidates;
    std::string want;
  };
  const Case cases[] = {
      {"near by name", "Speakrs", two, "unknown output device: Speakrs — did you mean \"Speakers\" (alsa_output.pci)?"},
      {"near by key", "alsa_output.usb", two,
       "unknown output device: alsa_output.usb — did you mean \"USB DAC\" (alsa_output.usb-dac)?"},
      {"nothing near: the list", "Headphones", two,
       "unknown output device: Headphones — outputs are: \"Speakers\" (alsa_output.pci), \"USB DAC\" "
       "(alsa_output.usb-dac)"},
      {"none at all", "Headphones", {}, "unknown output device: Headphones — there is no output"},
      {"a key equal to the name is not repeated", "Dya", profiles,
       "unknown output device: Dya — did you mean \"Day\"?"},
      {"case only", "night", profiles, "unknown output device: night — did you mean \"Night\"?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(unknownName(outputs, c.input, c.candidates), c.want);
  }
}

}  // namespace
}  // namespace quorel::text
