/*
 * Pins down how OutputCorrection::of chooses a headphone correction for an output device, and how
 * the result explains itself. A device and a config built by two small helpers go in, for some
 * cases with a list of imported corrections, and the optional result is compared field by field.
 * Two tables cover the order of precedence, first rule against device name, then imported against
 * built-in. The last test fixes the exact one-line text of describe().
 */
#include "mixer/output_correction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorel {
namespace {

using ::testing::HasSubstr;

// The defaults give a plain sink with no alias that is not the mixer's own, so a row spells out
// alias or own only when its case depends on them.
Graph::Device sink(std::string name, std::string description, std::string alias = "", bool own = false) {
  Graph::Device d;
  d.name = std::move(name);
  d.description = std::move(description);
  d.alias = std::move(alias);
  d.own = own;
  return d;
}

// Builds a config with a single rule, using the device string for both of the rule's first two
// fields. An empty headphone is still a rule: it asks for no correction and blocks the guess from
// the name, unlike a Config() with no rule at all.
Config withRule(std::string device, std::string headphone) {
  Config c;
  c.setRule(DeviceRule{device, device, std::nullopt, std::nullopt, headphone});
  return c;
}

TEST(OutputCorrection, ComesFromTheRuleElseTheDevicesName) {
  struct Case {
    const char* what;
    Graph::Device device;
    Config config;
    // Tells "no result" apart from "a result that does not apply": Beats Solo 4 still yields a
    // model and a note, while the built-in analog output yields nothing.
    std::optional<std::string> model;  // nothing: no correction at all
    OutputCorrection::From from;
    bool applies;
    const char* note;                  // a part of the note, "" for none
  };
  const Case cases[] = {
      {"model in the description", sink("a", "Sony WH-1000XM5"), Config(), "Sony WH-1000XM5",
       OutputCorrection::From::name, true, ""},
      {"the alias first (Bluetooth)", sink("bluez_output.x", "Headphones", "my AirPods Pro"), Config(),
       "Apple AirPods Pro", OutputCorrection::From::name, true, ""},
      {"the rule wins over the name", sink("a", "Sony WH-1000XM5"), withRule("a", "AKG K371"), "AKG K371",
       OutputCorrection::From::rule, true, ""},
      {"a rule for another device", sink("a", "Test sink"), withRule("b", "AKG K371"), std::nullopt,
       OutputCorrection::From::name, false, ""},
      {"unmeasured model", sink("a", "Beats Solo 4"), Config(), "Beats Solo 4", OutputCorrection::From::name, false,
       "not measured"},
      {"unknown model in a rule", sink("a", "Test sink"), withRule("a", "Sennheiser HD 6000"), "Sennheiser HD 6000",
       OutputCorrection::From::rule, false, "no built-in model or imported correction is named \"Sennheiser HD 6000\" (did you mean"},
      {"a rule that asks for none: no guess either", sink("a", "Sony WH-1000XM5"), withRule("a", ""), std::nullopt,
       OutputCorrection::From::rule, false, ""},
      {"no model in the name", sink("a", "Built-in Audio Analog Stereo"), Config(), std::nullopt,
       OutputCorrection::From::name, false, ""},
      {"the mixer's own sink", sink("quorel.app.x", "Sony WH-1000XM5", "", true), Config(), std::nullopt,
       OutputCorrection::From::name, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = OutputCorrection::of(c.device, c.config);
    // Stops the test on a mismatch, because the lines below dereference both optionals. Rows that
    // expect no result end at the next line, so their from, applies and note columns are never
    // compared.
    ASSERT_EQ(got.has_value(), c.model.has_value());
    if (!got) continue;
    EXPECT_EQ(got->model, *c.model);
    EXPECT_EQ(got->from, c.from);
    EXPECT_EQ(got->applies(), c.applies);
    // An empty expected note is a substring of any text, so this line alone would accept a stray
    // note. The next check closes that gap by requiring the note to be empty exactly when the
    // correction applies.
    EXPECT_THAT(got->note, HasSubstr(c.note));
    EXPECT_EQ(got->note.empty(), c.applies);
    if (got->applies()) {
      // The correction carries the full model name, not the device's own wording: the alias "my
      // AirPods Pro" must end up as "Apple AirPods Pro".
      EXPECT_EQ(got->correction->name, *c.model);
    }
  }
}

TEST(OutputCorrection, AnImportedCorrectionComesBeforeTheTable) {
  // Each import has one peaking filter whose gain acts as its fingerprint: finding -6 in the
  // result proves that the imported AKG K371 was used and not the built-in one. A gain of 0 makes
  // a correction that changes nothing.
  const auto mine = [](std::string name, float gain) {
    return HeadphoneCorrection(std::move(name), -2, {{CorrectionFilter::Kind::peaking, 1000, gain, 1}});
  };
  // The built-in name among them only to show the order of the lookup: imports refuse such names.
  const std::vector<HeadphoneCorrection> imported{mine("My HD 600", -12), mine("AKG K371", -6), mine("Flat one", 0)};
  struct Case {
    const char* what;
    Config config;
    std::string model;
    std::string source;
    std::optional<float> gain;  // of the applied correction's filter; nothing: none applies
    const char* note;
  };
  const Case cases[] = {
      {"exactly", withRule("a", "My HD 600"), "My HD 600", "imported", -12, ""},
      {"in any case, shown as imported", withRule("a", "my hd 600"), "My HD 600", "imported", -12, ""},
      {"before a built-in model of the same name", withRule("a", "AKG K371"), "AKG K371", "imported", -6, ""},
      {"a built-in model otherwise", withRule("a", "Sennheiser HD 650"), "Sennheiser HD 650", "oratory1990",
       std::nullopt, ""},
      {"an import that changes nothing", withRule("a", "Flat one"), "Flat one", "imported", std::nullopt,
       "its correction changes nothing"},
      {"neither: the near imported name offered", withRule("a", "My HD 60"), "My HD 60", "", std::nullopt,
       "no built-in model or imported correction is named \"My HD 60\" (did you mean \"My HD 600\"?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The device's own name would match a built-in model, so a rule that wrongly fell back to
    // guessing would show up as "Sony WH-1000XM5" with From::name. This matters most for the "Flat
    // one" and "My HD 60" rows, where the rule names something that cannot be applied.
    auto got = OutputCorrection::of(sink("a", "Sony WH-1000XM5"), c.config, imported);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->model, c.model);
    EXPECT_EQ(got->from, OutputCorrection::From::rule);
    EXPECT_EQ(got->source, c.source);
    EXPECT_THAT(got->note, HasSubstr(c.note));
    // Splits the rows three ways. With a gain, the imported filter must be the one applied; the
    // built-in row has no gain to compare but must still apply; the flat and unknown rows must not
    // apply.
    if (c.gain) {
      ASSERT_TRUE(got->applies());
      EXPECT_EQ(got->correction->name, c.model);
      // Using at(0) makes an empty filter list throw, which fails the test, where plain indexing
      // would be undefined. Exact comparison works because -12 and -6 are represented exactly as
      // floats.
      EXPECT_EQ(got->correction->filters.at(0).gain, *c.gain);
    } else if (c.source == "oratory1990") {
      EXPECT_TRUE(got->applies());
    } else {
      EXPECT_FALSE(got->applies());
    }
  }
  // A guess from the device's name reads the table only.
  EXPECT_EQ(OutputCorrection::of(sink("a", "AKG K371"), Config(), imported)->source, "oratory1990");
  // The rule says "my hd 600", yet the text must show the spelling of the import.
  EXPECT_EQ(OutputCorrection::of(sink("a", "x"), withRule("a", "my hd 600"), imported)->describe(),
            "My HD 600 (named by the device rule; imported)");
}

// A guess quotes the device text it came from, while a rule is only mentioned. When nothing
// applies, "unmeasured" stands where the source would be and the note follows after a colon.
TEST(OutputCorrection, DescribesItselfInOneLine) {
  EXPECT_EQ(OutputCorrection::of(sink("a", "WH-1000XM5"), Config())->describe(),
            "Sony WH-1000XM5 (guessed from \"WH-1000XM5\"; oratory1990)");
  EXPECT_EQ(OutputCorrection::of(sink("a", "x"), withRule("a", "Beats Solo 4"))->describe(),
            "Beats Solo 4 (named by the device rule; unmeasured): not measured, so no correction applied");
}

}  // namespace
}  // namespace quorel
