/*
 * Drives configuration requests, written as JSON text, through Configure::read, Configure::write
 * and Configure::apply, and checks imports with Configure::importedCorrection. Most requests pass
 * through one helper that parses and reads the text, and the resulting change is then applied to a
 * Config local to the test. Refusals are mostly compared by their full message, so the wording,
 * the path and the suggested names are part of what must stay the same. No state passes between
 * tests, but inside the longer ones each step builds on the configuration the earlier steps left.
 */
#include "mixer/control/configure.h"

#include <gtest/gtest.h>

namespace quorel {
namespace {

// Turns request text into a Change the way a control request would, for text that is valid and
// well-shaped. It returns a value, so it can only use EXPECT macros: the fatal ASSERT ones need a
// function returning void.
Configure::Change change(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  // The second argument is the root name from which error paths start, as in "configure.app:
  // expected a name, got an empty string".
  auto read = Configure::read(json::Node(*value, "configure"));
  EXPECT_TRUE(read) << text << ": " << (read ? "" : read.error().message());
  // After a failed read the caller gets the variant's first alternative, an AppChange with an
  // empty key. The failure is already recorded by then, together with the request text.
  return read ? *read : Configure::Change{};
}

// The comparison is on text, so write has to give compact JSON with the keys in the order shown.
// In the raw string the filter's \n is two characters: parsing makes them a line feed and dumping
// must escape it again.
TEST(Configure, ReadsEachKindAndWritesItBack) {
  const std::string_view lines[] = {
      R"({"app":"org.example.Radio","settings":{"mono":true,"eq":[1,2,3,4,5,6,7,8,9,10]}})",
      R"({"app":"org.example.Radio","reset":true})",
      R"({"device":"alsa_output.usb","rule":{"maxVolume":30}})",
      R"({"device":"alsa_output.usb","rule":null})",
      R"({"config":{"ducking":false,"duckLevel":20}})",
      R"({"profile":{"save":"Night"}})",
      R"({"profile":{"rename":["Night","Late"]}})",
      R"({"profile":{"delete":"Late"}})",
      R"({"correction":{"import":{"name":"My HD 600","text":"Filter 1: ON PK Fc 1000 Hz Gain -3 dB Q 1\n"}},"device":"USB DAC"})",
      R"({"correction":{"import":{"name":"Mine","text":"x"}}})",
      R"({"correction":{"remove":"Mine"}})",
  };
  for (std::string_view line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(json::dump(Configure::write(change(line))), line);
  }
}

// These are refusals of a request's shape, made before a Config is involved. Values out of range
// and unknown names are refused later, by apply, with paths that start at "settings", "rule" or
// "config" instead of "configure".
TEST(Configure, RefusesMalformedRequestsWithTheirPath) {
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {R"([])", "configure: expected an object, got an array"},
      {R"({})", R"(configure: expected one of "app", "device", "config", "profile" or "correction")"},
      {R"({"app":""})", "configure.app: expected a name, got an empty string"},
      {R"({"app":"x"})", R"(configure: expected "settings" or "reset": true with "app")"},
      {R"({"app":"x","settings":[1]})", "configure.settings: expected an object, got an array"},
      {R"({"device":"d"})", R"(configure: expected "rule" with "device" (null removes it))"},
      {R"({"profile":{"rename":["a"]}})", "configure.profile.rename: expected [old name, new name], got an array"},
      {R"({"profile":{"load":"a"}})",
       R"(configure.profile: expected an object with one of "save", "rename" or "delete", got an object)"},
      {R"({"correction":"Mine"})", R"(configure.correction: expected an object with one of "import" or "remove", got a string)"},
      {R"({"correction":{"rename":"Mine"}})",
       R"(configure.correction: expected an object with one of "import" or "remove", got an object)"},
      {R"({"correction":{"import":{"text":"x"}}})", R"(configure.correction.import: expected "name" and "text")"},
      {R"({"correction":{"import":{"name":"Mine"}}})", "configure.correction.import.text: required key is missing"},
      {R"({"correction":{"import":{"name":"Mine","text":3}}})", "configure.correction.import.text: expected a string, got 3"},
      {R"({"correction":{"import":{"name":"","text":"x"}}})", "configure.correction.import.name: expected a name, got an empty string"},
      {R"({"correction":{"remove":"Mine"},"device":"d"})", R"(configure: a removal takes no "device")"},
  };
  // Reads directly instead of through change(), which would count the expected refusal as a test
  // failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = json::parse(c.text);
    ASSERT_TRUE(value);
    auto read = Configure::read(json::Node(*value, "configure"));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.error);
  }
}

// One application's settings go through a merge, a preset and a reset in turn, so the reset at the
// end has changed values to clear.
TEST(Configure, MergesApplicationSettings) {
  Config config;
  AppSettings start;
  start.volume = 40;
  start.outputUID = "usb";
  config.set(start, "org.example.Radio");

  ASSERT_TRUE(Configure::apply(config, change(R"({"app":"org.example.Radio","settings":{"mono":true,"balance":-0.5}})")));
  AppSettings s = config.settings("org.example.Radio");
  EXPECT_EQ(s.volume, 40);  // untouched fields stay
  EXPECT_TRUE(s.mono);
  // Comparing with == is exact here because -0.5 has an exact binary form.
  EXPECT_EQ(s.balance, -0.5f);

  // A preset alone brings its gains; with gains given, both are taken as they are.
  ASSERT_TRUE(Configure::apply(config, change(R"({"app":"org.example.Radio","settings":{"eqPreset":"Bass boost"}})")));
  // The expected gains come from the preset table, not from literals, so retuning a preset does
  // not break this check.
  EXPECT_EQ(config.settings("org.example.Radio").eq, *EQ::preset("Bass boost"));

  // Reset keeps the chosen output only.
  auto reset = Configure::apply(config, change(R"({"app":"org.example.Radio","reset":true})"));
  ASSERT_TRUE(reset);
  EXPECT_EQ(*reset, "org.example.Radio: settings reset");
  // Comparing whole settings shows that the volume of 40, mono, the balance and the preset's gains
  // are all gone, and that "usb" alone survives.
  AppSettings neutral;
  neutral.outputUID = "usb";
  EXPECT_EQ(config.settings("org.example.Radio"), neutral);
}

// Each request here has a valid shape and passes read, so the refusal comes from apply. List
// positions in paths count from zero: the tenth gain, 13, is reported as settings.eq[9].
TEST(Configure, RefusalsLeaveTheConfigurationUntouched) {
  Config config;
  config.saveProfile("Night");
  // Copied after the profile is saved, so that whatever saving changes belongs to the baseline.
  // The saved "Night" also gives the unknown-profile messages a name to list.
  const Config before = config;
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {R"({"app":"a","settings":{"plugin":{}}})",
       "settings.plugin: not a setting that can be changed here; settable: volume, muted, outputUID, alsoOutputUIDs, "
       "balance, mono, eqPreset, eq, autoLevel, spikeGuard"},
      {R"({"app":"a","settings":{"eq":[1,2]}})", "settings.eq: expected 10 gains in dB, got an array"},
      {R"({"app":"a","settings":{"eq":[0,0,0,0,0,0,0,0,0,13]}})", "settings.eq[9]: expected a gain from -12 to 12 dB, got 13"},
      {R"({"app":"a","settings":{"volume":201}})", "settings.volume: expected a value from 0 to 200, got 201"},
      {R"({"app":"a","settings":{"volume":"loud"}})", "settings.volume: expected an integer, got a string"},
      {R"({"app":"a","settings":{"eqPreset":"Bass bost"}})",
       R"(settings.eqPreset: unknown preset: Bass bost — did you mean "Bass boost"?)"},
      {R"({"app":"a","settings":{"eqPreset":"Rock"}})",
       R"(settings.eqPreset: unknown preset: Rock — presets are: "Flat", "Bass boost", "Bass cut", "Treble boost", "Voice", "Loudness", "Laptop speakers", "Late night")"},
      {R"({"device":"d","rule":{"maxVolume":300}})", "rule.maxVolume: expected a value from 0 to 200, got 300"},
      {R"({"device":"d","rule":{"profile":"Day"}})", R"(rule.profile: unknown profile: Day — profiles are: "Night")"},
      {R"({"device":"d","rule":{"headphone":"HD600"}})",
       R"(rule.headphone: unknown headphone model "HD600"; did you mean Sennheiser HD 600? ('quorel headphones list' lists the models, 'quorel correction list' the imported corrections))"},
      {R"({"device":"d","rule":{"volume":3}})",
       "rule.volume: not a setting that can be changed here; settable: maxVolume, profile, headphone"},
      {R"({"config":{"remoteToken":"k"}})",
       "config.remoteToken: not a setting that can be changed here; settable: quiet, quietForced, ducking, duckLevel, "
       "systemEQ, systemEQPreset, hearing, remote, keyMode, keyStep, remember, softwareVolumes, softwareMuted"},
      {R"({"config":{"duckLevel":101}})", "config.duckLevel: expected a value from 0 to 100, got 101"},
      {R"({"config":{"keyMode":"sometimes"}})", R"(config.keyMode: expected "off", "withOption" or "always", got "sometimes")"},
      {R"({"config":{"systemEQ":[]}})", "config.systemEQ: expected 10 gains in dB, got an array"},
      {R"({"profile":{"delete":"Day"}})", R"(unknown profile: Day — profiles are: "Night")"},
      {R"({"profile":{"save":"  "}})", "a profile needs a name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto result = Configure::apply(config, change(c.text));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    // Compares the whole configuration after every refusal, so a change that is applied halfway
    // before its error is found would show.
    EXPECT_EQ(config, before);
  }
}

// Covers the checks on an import's name and text, then the limit on how many are kept, then a
// device rule that names an imported correction.
TEST(Configure, ChecksAnImportedCorrection) {
  const std::string filter = "Filter 1: ON PK Fc 1000 Hz Gain -3 dB Q 1";
  auto import = [](std::string name, std::string text) {
    return Configure::CorrectionChange{.kind = Configure::CorrectionChange::Kind::import, .name = std::move(name),
                                       .text = std::move(text), .device = std::nullopt};
  };
  // Trimming comes before the check for control characters: the tab at the end is dropped and the
  // name passes, while the line break inside "My\nHD" below is refused. The preamp line becomes
  // the correction's second value, -2.
  auto good = Configure::importedCorrection(import("  My HD 600\t", "Preamp: -2 dB\n" + filter), {});
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(*good, HeadphoneCorrection("My HD 600", -2, {{CorrectionFilter::Kind::peaking, 1000, -3, 1}}));

  std::vector<HeadphoneCorrection> full;
  // Fills the list to exactly the limit with c0 to c99. Empty filter lists are enough, since the
  // checks below depend on the names and the count.
  for (std::size_t i = 0; i < Configure::CorrectionChange::maxImported; ++i) {
    full.push_back(HeadphoneCorrection("c" + std::to_string(i), 0, {}));
  }
  // Limits are tested from just above: 101 bytes against a name limit of 100, and a 41-byte filter
  // line followed by 16384 spaces. That text is refused although the excess is only white space,
  // so the size counts the text as given.
  struct Case {
    const char* what;
    Configure::CorrectionChange change;
    std::string error;
  } cases[] = {
      {"no name", import(" ", filter), "a correction needs a name"},
      {"a long name", import(std::string(101, 'x'), filter), "the name is longer than 100 bytes; choose a shorter one"},
      {"a line break", import("My\nHD", filter),
       "the name holds a control character (a tab or a line break, say); choose one without"},
      {"not UTF-8", import("My \xff", filter),
       "the name holds a control character (a tab or a line break, say); choose one without"},
      {"none", import("NONE", filter),
       "\"NONE\" is a word of 'quorel correction' (auto guesses the model, none asks for no correction); choose another "
       "name"},
      {"a built-in model, any case", import("akg k371", filter),
       "\"AKG K371\" is a model of the built-in table; choose another name for the imported correction (such as "
       "\"AKG K371 (mine)\")"},
      {"no filter line", import("Mine", "Preamp: -3 dB\nFilter 1: OFF PK Fc 1000 Hz Gain -3 dB Q 1"),
       "the text of \"Mine\" holds no filter line (\"Filter 1: ON PK Fc 1000 Hz Gain -3 dB Q 1\"); nothing imported"},
      {"a value JSON cannot hold", import("Mine", "Filter 1: ON PK Fc nan Hz Gain -3 dB Q 1"),
       "the text of \"Mine\": filter 1 has a value that is not a finite number (frequency nan, gain -3, q 1); nothing "
       "imported"},
      {"too large", import("Mine", filter + std::string(Configure::CorrectionChange::maxTextBytes, ' ')),
       "the text of \"Mine\" is larger than 16 KiB, more than a correction holds; nothing imported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Passing no imported corrections keeps the limit on their number out of these refusals.
    auto got = Configure::importedCorrection(c.change, {});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }
  // With as many kept as may be, a new name is refused and a kept one (any case) replaced.
  auto more = Configure::importedCorrection(import("Mine", filter), full);
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error(), "100 corrections are imported already; remove one first (quorel correction remove NAME)");
  // "C7" matches the kept "c7", so it would replace that one and the count would stay at 100.
  EXPECT_TRUE(Configure::importedCorrection(import("C7", filter), full));

  // A rule may name one, in any case; it is stored by that one's name.
  Config config;
  const std::vector<HeadphoneCorrection> imported{*good};
  // Built by hand because a request carries no deviceName; the mixer fills that field in.
  Configure::RuleChange rule{.device = "usb", .deviceName = "USB DAC",
                             .rule = json::parse(R"({"headphone":"my hd 600"})").value()};
  // Without the list, the name matches neither a built-in model nor an import, so the same rule is
  // refused here and accepted on the next line.
  EXPECT_FALSE(Configure::apply(config, rule));
  ASSERT_TRUE(Configure::apply(config, rule, imported));
  EXPECT_EQ(config.rule("usb")->headphone, "My HD 600");
  // Not a change of the configuration.
  EXPECT_FALSE(Configure::apply(config, import("Mine", filter), imported));
}

// The steps share one configuration and their order matters: the rule can name "night" only once
// that profile is saved, and the rename needs both.
TEST(Configure, RulesOptionsAndProfiles) {
  Config config;
  ASSERT_TRUE(Configure::apply(config, change(R"({"profile":{"save":" Night "}})")));
  Configure::RuleChange rule{.device = "usb", .deviceName = "USB DAC", .rule = json::parse(
      R"({"maxVolume":30,"profile":"night","headphone":"Sennheiser HD 600"})").value()};
  ASSERT_TRUE(Configure::apply(config, rule));
  ASSERT_TRUE(config.rule("usb"));
  EXPECT_EQ(config.rule("usb")->maxVolume, 30);
  EXPECT_EQ(config.rule("usb")->deviceName, "USB DAC");
  EXPECT_EQ(config.rule("usb")->profile, "Night");  // named in another case, stored as saved

  // Renaming follows the active profile and the rules that name it.
  ASSERT_TRUE(Configure::apply(config, change(R"({"profile":{"rename":["Night","Late"]}})")));
  // The active profile reads "Late" because saving "Night" had made it active before the rename.
  EXPECT_EQ(config.profiles.at(0).name, "Late");
  EXPECT_EQ(config.activeProfile, "Late");
  // "Day" has to exist so that the next rename fails on its new name: "late" clashes with "Late"
  // although the case differs.
  auto taken = Configure::apply(config, change(R"({"profile":{"save":"Day"}})"));
  ASSERT_TRUE(taken);
  auto clash = Configure::apply(config, change(R"({"profile":{"rename":["Day","late"]}})"));
  EXPECT_FALSE(clash);

  // An empty rule without "merge" removes the device's rule.
  ASSERT_TRUE(Configure::apply(config, change(R"({"device":"usb","rule":{}})")));
  EXPECT_FALSE(config.rule("usb"));

  // Set directly, since apply refuses remoteToken as a field. The check below shows that changing
  // other options leaves it alone.
  config.remoteToken = "secret";
  auto options = Configure::apply(
      config, change(R"({"config":{"ducking":false,"quietForced":true,"systemEQPreset":"Voice","hearing":true}})"));
  ASSERT_TRUE(options);
  // The message names the fields in the order of the request, not in the order in which the
  // refusal lists the settable ones.
  EXPECT_EQ(*options, "changed ducking, quietForced, systemEQPreset, hearing");
  EXPECT_FALSE(config.ducking);
  EXPECT_EQ(config.quietForced, true);
  EXPECT_EQ(config.systemEQ, *EQ::preset("Voice"));
  EXPECT_EQ(config.remoteToken, "secret");
  // Null withdraws the forced state that was set to true above.
  ASSERT_TRUE(Configure::apply(config, change(R"({"config":{"quietForced":null}})")));
  EXPECT_FALSE(config.quietForced);

  // Quiet-hours times as people write them; a time that is none is refused with its path.
  ASSERT_TRUE(Configure::apply(config, change(R"({"config":{"quiet":{"enabled":true,"start":"22:30","end":"7:00"}}})")));
  // Times are stored as minutes since midnight: 22:30 is 22 * 60 + 30 = 1350, and 7:00, accepted
  // without a leading zero, is 420. The 40 belongs to a field the request does not give.
  EXPECT_EQ(config.quiet, (QuietHours{true, 1350, 420, 40}));
  auto late = Configure::apply(config, change(R"({"config":{"quiet":{"start":"24:00"}}})"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), R"(config.quiet.start: expected minutes since midnight or a time "HH:MM" from 00:00 to 23:59, got "24:00")");
  // 24:00 would be minute 1440, one past the last valid 1439. The refusal leaves the start at the
  // 1350 set before.
  EXPECT_EQ(config.quiet.start, 1350);
}

}  // namespace
}  // namespace quorel
