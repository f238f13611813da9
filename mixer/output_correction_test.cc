/*
 * Checks which model a device ends up with, whether its correction applies, and the text
 * describe() gives for it. The first test runs a table of devices and configs through
 * OutputCorrection::of; the second compares whole lines of text. The inputs are tied together by
 * the device name, as a rule is looked up by the name of the sink. The expected models come from
 * the built-in headphone table, so a change to that table can change the results here.
 */
#include "mixer/output_correction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorel {
namespace {

using ::testing::HasSubstr;

// Fills in the fields that OutputCorrection::of reads; the others keep the defaults of
// Graph::Device.
Graph::Device sink(std::string name, std::string description, std::string alias = "", bool own = false) {
  Graph::Device d;
  d.name = std::move(name);
  d.description = std::move(description);
  d.alias = std::move(alias);
  d.own = own;
  return d;
}

// An empty `headphone` still sets the field, so the rule then asks for no correction; a plain
// Config() is what leaves the choice to the guess.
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
       OutputCorrection::From::rule, false, "no built-in model is named \"Sennheiser HD 6000\" (did you mean"},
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
    // ASSERT rather than EXPECT, because the lines below dereference both optionals: a mismatch
    // ends the test before it gets there.
    ASSERT_EQ(got.has_value(), c.model.has_value());
    // Without a model there is nothing to compare with the from, applies and note columns.
    if (!got) continue;
    EXPECT_EQ(got->model, *c.model);
    EXPECT_EQ(got->from, c.from);
    EXPECT_EQ(got->applies(), c.applies);
    // An empty expected note is part of any string, so this passes for those rows whatever the
    // note says; the next line checks that the note is empty exactly when the correction applies.
    EXPECT_THAT(got->note, HasSubstr(c.note));
    EXPECT_EQ(got->note.empty(), c.applies);
    if (got->applies()) {
      EXPECT_EQ(got->correction->name, *c.model);
    }
  }
}

TEST(OutputCorrection, DescribesItselfInOneLine) {
  EXPECT_EQ(OutputCorrection::of(sink("a", "WH-1000XM5"), Config())->describe(),
            "Sony WH-1000XM5 (guessed from \"WH-1000XM5\"; oratory1990)");
  // For a rule's model no device name is quoted, and the note follows the closing bracket after a
  // colon.
  EXPECT_EQ(OutputCorrection::of(sink("a", "x"), withRule("a", "Beats Solo 4"))->describe(),
            "Beats Solo 4 (named by the device rule; unmeasured): not measured, so no correction applied");
}

}  // namespace
}  // namespace quorel
