/*
 * Checks how headphone corrections are read from equaliser text, reported on and stored as JSON.
 * Most tests walk a table of cases and name the current one with `SCOPED_TRACE`, so a failure
 * points at its row. Parsing is tested on its result first, then on the notes it gives about lines
 * left out. Number words, the filter limit, kind codes and the JSON form follow. The tests share
 * constants and one text builder, but no changing state, so they can run in any order.
 */
#include "core/audio/headphone_correction.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace quorel {
namespace {

using Kind = CorrectionFilter::Kind;
using F = CorrectionFilter;
// Also the expected result of overflow: "1e39" is beyond the largest float, about 3.4e38, and
// reads as infinity.
constexpr float inf = std::numeric_limits<float>::infinity();

// The last line has no line break, so the end of the text must end a line too. The numbers jump
// from 2 to 6, which must not leave a gap in the filter list.
const char* const example =
    "Preamp: -5.6 dB\n"
    "Filter 1: ON LSC Fc 105 Hz Gain -2.7 dB Q 0.70\n"
    "Filter 2: ON PK Fc 182 Hz Gain -2.3 dB Q 1.23\n"
    "Filter 6: ON HSC Fc 10000 Hz Gain 2.4 dB Q 0.70";

// Compared with exact equality, without a tolerance. The `f` suffix gives the same
// single-precision values as reading the words "-2.7" or "1.23" directly as floats.
const std::vector<F> exampleFilters = {{Kind::lowShelf, 105, -2.7f, 0.7f},
                                       {Kind::peaking, 182, -2.3f, 1.23f},
                                       {Kind::highShelf, 10000, 2.4f, 0.7f}};

std::string filterLines(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += "Filter " + std::to_string(i) + ": ON PK Fc " + std::to_string(100 * i) + " Hz Gain 1 dB Q 1\n";
  return out;
}

TEST(HeadphoneCorrection, ParseText) {
  // A `preamp` of 0 and an absent one differ: 0 is what a correction has when its text sets no
  // preamp, while absent means that `parse` returns nothing.
  struct Case {
    const char* what;
    std::string text;
    std::optional<float> preamp;  // nothing: no correction at all
    std::vector<F> filters;
  };
  const F pk100{Kind::peaking, 100, 3, 1};
  const Case cases[] = {
      {"the four-line example", example, -5.6f, exampleFilters},
      {"CR LF", "Preamp: -1 dB\r\nFilter 1: ON PK Fc 100 Hz Gain 3 dB Q 1\r\n", -1, {pk100}},
      {"bare CR", "Preamp: -1 dB\rFilter 1: ON PK Fc 100 Hz Gain 3 dB Q 1", -1, {pk100}},
      {"VT, FF, NEL, LS, PS",
       "Preamp: -1 dB\vFilter: x\fFilter 1: ON PK Fc 100 Hz Gain 3 dB Q 1\u0085Filter 2: ON PK Fc 100 Hz Gain 3 dB Q 1"
       "\u2028Filter 3: ON PK Fc 100 Hz Gain 3 dB Q 1\u2029Preamp: -2",
       -2,
       {pk100, pk100, pk100}},
      {"blank lines and runs of spaces", "\n\n   Preamp:    -1   dB\n\n  Filter  1:  ON  PK  Fc  100 Hz  Gain 3  Q 1  \n\n",
       -1, {pk100}},
      {"no Q gives 0.71", "Filter 1: ON PK Fc 100 Hz Gain 3 dB", 0, {{Kind::peaking, 100, 3, 0.71f}}},
      {"Q last word gives 0.71", "Filter 1: ON PK Fc 100 Hz Gain 3 dB Q", 0, {{Kind::peaking, 100, 3, 0.71f}}},
      {"Q not a number gives 0.71", "Filter 1: ON PK Fc 100 Hz Gain 3 dB Q x", 0, {{Kind::peaking, 100, 3, 0.71f}}},
      {"strtof syntax", "Filter 1: ON PK Fc 1e3 Hz Gain +3 dB Q .5", 0, {{Kind::peaking, 1000, 3, 0.5f}}},
      {"hexadecimal", "Filter 1: ON LSC Fc 0x1.9p6 Hz Gain -0X3P0 Q 0x.8", 0, {{Kind::lowShelf, 100, -3, 0.5f}}},
      {"infinities", "Filter 1: ON HSC Fc INF Hz Gain -infinity Q 1e39", 0, {{Kind::highShelf, inf, -inf, inf}}},
      {"keywords in any order, first wins", "Filter Q 2 Gain 3 Gain 9 Fc 100 ON PK Fc 200 ON HSC", 0,
       {{Kind::peaking, 100, 3, 2}}},
      {"Fc followed by a keyword", "Filter 1: ON PK Fc Gain 3", std::nullopt, {}},
      {"values are not range-checked", "Preamp: 4\nFilter ON PK Fc -5 Gain 0 Q -1", 4, {{Kind::peaking, -5, 0, -1}}},
      {"two preamps: the later wins", "Preamp: -1\nFilter 1: ON PK Fc 100 Gain 3 Q 1\nPreamp: -3 dB", -3, {pk100}},
      {"bad preamp ignored", "Preamp: -3\nPreamp: x\nPreamp:\nPreamp: -4dB\nFilter ON PK Fc 100 Gain 3 Q 1", -3, {pk100}},
      {"only a preamp", "Preamp: -5 dB", std::nullopt, {}},
      {"empty", "", std::nullopt, {}},
      {"OFF", "Filter 1: OFF PK Fc 100 Hz Gain 3 dB Q 1", std::nullopt, {}},
      {"ON last", "Filter 1: Fc 100 Gain 3 Q 1 ON", std::nullopt, {}},
      {"LS", "Filter 1: ON LS Fc 100 Hz Gain 3 dB Q 1", std::nullopt, {}},
      {"HS", "Filter 1: ON HS Fc 100 Hz Gain 3 dB Q 1", std::nullopt, {}},
      {"pk", "Filter 1: ON pk Fc 100 Hz Gain 3 dB Q 1", std::nullopt, {}},
      {"on", "Filter 1: on PK Fc 100 Hz Gain 3 dB Q 1", std::nullopt, {}},
      {"Filter:", "Filter: ON PK Fc 100 Hz Gain 3 dB Q 1", std::nullopt, {}},
      {"filter", "filter 1: ON PK Fc 100 Hz Gain 3 dB Q 1", std::nullopt, {}},
      {"Preamp: not first", "x Preamp: -3\nFilter ON PK Fc 100 Gain 3 Q 1", 0, {pk100}},
      {"unit joined to the number", "Filter 1: ON PK Fc 100Hz Gain 3 dB Q 1", std::nullopt, {}},
      {"no gain", "Filter 1: ON PK Fc 100 Hz Q 1", std::nullopt, {}},
      {"gain last", "Filter 1: ON PK Fc 100 Hz Q 1 Gain", std::nullopt, {}},
      {"no Fc", "Filter 1: ON PK Gain 3 Q 1", std::nullopt, {}},
      {"tab joins words", "Filter 1: ON PK Fc\t100 Hz Gain 3 dB Q 1", std::nullopt, {}},
      {"tab before a number", "Filter 1: ON PK Fc \t100 Hz Gain 3 dB Q 1", std::nullopt, {}},
      {"tab after a number", "Filter 1: ON PK Fc 100\t Hz Gain 3 dB Q 1", std::nullopt, {}},
      {"tab joins ON", "Filter 1:\tON PK Fc 100 Hz Gain 3 dB Q 1", std::nullopt, {}},
      {"comma decimal", "Filter 1: ON PK Fc 100 Hz Gain 3,5 dB Q 1", std::nullopt, {}},
      {"15 filter lines keep the first 12", filterLines(15), 0, [] {
         // Expects 100 to 1200 Hz in steps of 100, which shows that the first twelve lines are
         // kept and not just some twelve.
         std::vector<F> f;
         for (int i = 1; i <= 12; ++i) f.push_back({Kind::peaking, 100.0f * i, 1, 1});
         return f;
       }()},
      {"unusable lines skipped one by one", "# AutoEq\nFilter 1: ON PK Fc 1k Gain 3\nFilter 2: ON PK Fc 100 Gain 3 Q 1\n",
       0, {pk100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = HeadphoneCorrection::parse("Mine", c.text);
    // Must stop the test on a mismatch: below, `*c.preamp` is read whenever `got` holds a value,
    // and that is undefined when the row expects nothing.
    ASSERT_EQ(got.has_value(), c.preamp.has_value());
    if (!got) continue;
    EXPECT_EQ(got->name, "Mine");
    EXPECT_EQ(got->preamp, *c.preamp);
    EXPECT_EQ(got->filters, c.filters);
  }
}

TEST(HeadphoneCorrection, ParseNotesSayWhatWasLeftOut) {
  struct Case {
    std::string_view line;
    std::string_view reason;  // empty: the line is used
  };
  // Some lines have more than one fault, which fixes the one that is reported. "Filter 3: ON HP Fc
  // 20 Hz" also lacks a gain, but its type is named; "Filter 6: ON" lacks everything after ON, and
  // the missing type is named.
  const Case cases[] = {
      {"Preamp: -5.6 dB", ""},
      {"Filter 1: ON PK Fc 100 Hz Gain 1 dB", ""},
      {"Filter 2: ON LS Fc 105 Hz Gain 3 dB", "type \"LS\" is not PK, LSC or HSC"},
      {"Filter 3: ON HP Fc 20 Hz", "type \"HP\" is not PK, LSC or HSC"},
      {"Filter 4: OFF PK Fc 100 Hz Gain 1 dB Q 1", "the filter is switched off"},
      {"Filter 5: PK Fc 100 Hz Gain 1 dB Q 1", "no ON and type"},
      {"Filter 6: ON", "no type after ON"},
      {"Filter 7: ON PK Fc 100Hz Gain 1 dB", "frequency \"100Hz\" is not a number"},
      {"Filter 8: ON PK Gain 1 dB", "no frequency (Fc and a number)"},
      {"Filter 9: ON PK Fc 100 Hz Gain", "no gain (Gain and a number)"},
      {"Filter: ON PK Fc 100 Hz Gain 1 dB Q 1", "write \"Filter 1:\" or \"Filter\", not \"Filter:\""},
      {"GraphicEQ: 20 -1; 40 -2", "not a Preamp: or Filter line"},
      {"Preamp: loud", "preamp \"loud\" is not a number"},
      {"Preamp:", "no value after Preamp:"},
  };
  std::string text;
  std::vector<HeadphoneCorrection::ParseNotes::Line> want;
  std::size_t number = 0;
  for (const Case& c : cases) {
    text += std::string(c.line) + "\r\n\n";  // a blank line after each counts too
    number += 2;
    if (!c.reason.empty()) want.push_back({number - 1, std::string(c.line), std::string(c.reason)});
  }
  HeadphoneCorrection::ParseNotes notes;
  const auto c = HeadphoneCorrection::parse("n", text, notes);
  ASSERT_TRUE(c);
  EXPECT_EQ(c, HeadphoneCorrection::parse("n", text));  // the result does not change
  // Stops here on a different count, because the loop indexes `notes.ignored` by the size of
  // `want`.
  ASSERT_EQ(notes.ignored.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].text);
    EXPECT_EQ(notes.ignored[i], want[i]);
  }
  EXPECT_TRUE(notes.cut.empty());

  ASSERT_TRUE(HeadphoneCorrection::parse("n", "Preamp: -1 dB\n" + filterLines(15), notes));
  ASSERT_EQ(notes.cut.size(), 3u);
  EXPECT_TRUE(notes.ignored.empty());
  EXPECT_EQ(notes.cut[0].number, 14u);
  EXPECT_EQ(notes.cut[2].text, "Filter 15: ON PK Fc 1500 Hz Gain 1 dB Q 1");
  // The notes are filled even when there is no correction to return, and again replace the earlier
  // ones.
  EXPECT_FALSE(HeadphoneCorrection::parse("n", "nothing", notes));
  EXPECT_EQ(notes.ignored.size(), 1u);
}

// Kept apart from the table of `ParseText` because NaN is unequal to itself: comparing filters
// with == would fail even on a right result.
TEST(HeadphoneCorrection, ParseNaN) {
  const auto c = HeadphoneCorrection::parse("n", "Filter ON PK Fc nan Gain NAN(123) Q -nan");
  ASSERT_TRUE(c.has_value());
  ASSERT_EQ(c->filters.size(), 1u);
  EXPECT_TRUE(std::isnan(c->filters[0].frequency));
  EXPECT_TRUE(std::isnan(c->filters[0].gain));
  EXPECT_TRUE(std::isnan(c->filters[0].q));
}

TEST(HeadphoneCorrection, SaysWhatItsJSONFormCannotHold) {
  // The expected messages count filters from 1: the first filter of the last row is finite and the
  // second is named. The row with an infinite preamp is built with the constructor, since text
  // without a usable filter gives no correction.
  struct Case {
    const char* what;
    HeadphoneCorrection c;
    std::optional<std::string> why;
  } cases[] = {
      {"finite", HeadphoneCorrection("a", -3, {{CorrectionFilter::Kind::peaking, 1000, -3, 1}}), std::nullopt},
      {"the preamp", HeadphoneCorrection("a", -inf, {}), "the preamp is -inf"},
      {"a filter", HeadphoneCorrection("a", 0, {{CorrectionFilter::Kind::peaking, 1000, -3, 1}, {CorrectionFilter::Kind::lowShelf, 100, inf, 0.7f}}),
       "filter 2 has a value that is not a finite number (frequency 100, gain inf, q 0.7)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.c.nonFinite(), c.why);
  }
}

TEST(HeadphoneCorrection, LineOrderIsFilterOrder) {
  const auto a = HeadphoneCorrection::parse("x", example);
  const auto b = HeadphoneCorrection::parse("x",
                                            "Filter 6: ON HSC Fc 10000 Hz Gain 2.4 dB Q 0.70\n"
                                            "Filter 2: ON PK Fc 182 Hz Gain -2.3 dB Q 1.23\n"
                                            "Preamp: -5.6 dB\n"
                                            "Filter 1: ON LSC Fc 105 Hz Gain -2.7 dB Q 0.70");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->preamp, b->preamp);
  // The filters come in the order 6, 2, 1 in which their lines stand; the numbers in the text do
  // not sort them.
  EXPECT_EQ(b->filters, (std::vector<F>{exampleFilters[2], exampleFilters[1], exampleFilters[0]}));
}

TEST(HeadphoneCorrection, ReadNumber) {
  struct Case {
    const char* word;
    std::optional<float> expected;
  };
  // strtof alone would accept several of the refused words: it skips the space in " 1" and reads
  // just the leading 1 of "1e" or "1_000". At the other end of the range, "1e-50" is too small for
  // a float and gives 0, not a failure.
  const Case cases[] = {
      {"1", 1.0f},       {"-0.5", -0.5f},   {"+.5e1", 5.0f},  {"5.", 5.0f},      {"0x10", 16.0f},
      {"1e-50", 0.0f},   {"-1e39", -inf},   {"Inf", inf},     {"", std::nullopt}, {" 1", std::nullopt},
      {"\t1", std::nullopt}, {"1 ", std::nullopt}, {"1e", std::nullopt}, {"e1", std::nullopt},
      {".", std::nullopt}, {"+", std::nullopt}, {"0x", std::nullopt}, {"1_000", std::nullopt},
      {"infin", std::nullopt}, {"１", std::nullopt},  // a full-width digit is not a digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(readNumber(c.word), c.expected);
  }
  // The length is given because a plain C string would end at the NUL and pass as "1". The literal
  // is split so that \0 and 2 do not join into the single octal escape \02.
  EXPECT_EQ(readNumber(std::string_view("1\0" "2", 3)), std::nullopt);
}

TEST(HeadphoneCorrection, ConstructorKeepsTwelve) {
  const std::vector<F> fifteen(15, F{Kind::peaking, 1000, 1, 1});
  EXPECT_EQ(HeadphoneCorrection("a", -1, fifteen).filters.size(), HeadphoneCorrection::maxFilters);
  EXPECT_EQ(HeadphoneCorrection("a", -1, exampleFilters).filters, exampleFilters);
}

TEST(HeadphoneCorrection, KindCodes) {
  // Going there and back would still pass if two codes were swapped in both directions; the
  // literal "LSC" below rules that out for the low shelf.
  for (Kind k : {Kind::peaking, Kind::lowShelf, Kind::highShelf})
    EXPECT_EQ(CorrectionFilter::kindFrom(CorrectionFilter::rawValue(k)), k);
  EXPECT_EQ(CorrectionFilter::rawValue(Kind::lowShelf), "LSC");
  for (const char* bad : {"LS", "pk", "Pk", "PK ", "", "HS"}) EXPECT_EQ(CorrectionFilter::kindFrom(bad), std::nullopt) << bad;
}

TEST(HeadphoneCorrection, JSON) {
  const HeadphoneCorrection c("AKG K371", -5.6f, exampleFilters);
  // Numbers appear with the short digits of a float: -5.6f widened to double would be about
  // -5.5999999.
  const std::string text =
      R"({"name":"AKG K371","preamp":-5.6,"filters":[{"kind":"LSC","frequency":105,"gain":-2.7,"q":0.7},)"
      R"({"kind":"PK","frequency":182,"gain":-2.3,"q":1.23},{"kind":"HSC","frequency":10000,"gain":2.4,"q":0.7}]})";
  EXPECT_EQ(c.encode(), text);
  EXPECT_EQ(HeadphoneCorrection::decode(text), c);

  struct Case {
    const char* what;
    std::string json;
    json::Result<HeadphoneCorrection> expected;
  };
  // Wraps one filter body in an otherwise valid correction, so an expected error can only come
  // from the filter.
  const auto filter = [](std::string body) { return R"({"name":"n","preamp":-1,"filters":[)" + body + "]}"; };
  // Builds the failure side of a result. The path counts array items from 0, as in
  // "filters[0].kind", and is empty for the document itself.
  const auto err = [](std::string path, std::string reason) {
    return std::unexpected(json::DecodeError{std::move(path), std::move(reason)});
  };
  const Case cases[] = {
      {"LSC, keys in any order, extra key ignored",
       filter(R"({"q":0.5,"gain":3,"extra":[1],"frequency":100,"kind":"LSC"})"),
       HeadphoneCorrection("n", -1, {{Kind::lowShelf, 100, 3, 0.5f}})},
      {"LS", filter(R"({"kind":"LS","frequency":100,"gain":3,"q":1})"),
       err("filters[0].kind", R"(unknown filter kind "LS" (expected "PK", "LSC" or "HSC"))")},
      {"no q", filter(R"({"kind":"PK","frequency":100,"gain":3})"), err("filters[0].q", "required key is missing")},
      {"null q", filter(R"({"kind":"PK","frequency":100,"gain":3,"q":null})"), err("filters[0].q", "required key is missing")},
      {"string gain", filter(R"({"kind":"PK","frequency":100,"gain":"3","q":1})"),
       err("filters[0].gain", "expected a number, got a string")},
      {"kind as a number", filter(R"({"kind":0,"frequency":100,"gain":3,"q":1})"),
       err("filters[0].kind", R"(expected a filter kind ("PK", "LSC" or "HSC"), got 0)")},
      {"no name", R"({"preamp":-1,"filters":[]})", err("name", "required key is missing")},
      {"no preamp", R"({"name":"n","filters":[]})", err("preamp", "required key is missing")},
      {"filters not an array", R"({"name":"n","preamp":0,"filters":{}})", err("filters", "expected an array, got an object")},
      {"not an object", "[]", err("", "expected an object, got an array")},
  };
  for (const Case& c2 : cases) {
    SCOPED_TRACE(c2.what);
    EXPECT_EQ(HeadphoneCorrection::decode(c2.json), c2.expected);
  }

  // Reading keeps every stored filter, even beyond twelve.
  std::string many;
  // Puts a comma before each item but the first, as JSON allows none at the end. Fourteen is two
  // more than the constructor would keep.
  for (int i = 0; i < 14; ++i) many += std::string(i ? "," : "") + R"({"kind":"PK","frequency":100,"gain":1,"q":1})";
  const auto decoded = HeadphoneCorrection::decode(filter(many));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->filters.size(), 14u);
  // Writing must not shorten the list either: a cut to twelve in `encode` would make the two
  // results differ.
  EXPECT_EQ(HeadphoneCorrection::decode(decoded->encode()), decoded);
}

}  // namespace
}  // namespace quorel
