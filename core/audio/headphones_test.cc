/*
 * Tests the built-in headphone table first as plain data and then through the three functions that
 * search it. The data tests check the order of the names, the exact layout of each correction text
 * and a few texts in full, and they run each text through the parser behind `correction`. The
 * remaining tests cover exact lookups with near misses, the choice `guess` makes between
 * overlapping models, and the meaning of the unmeasured label. The tests only read constant
 * tables, so they can run in any order.
 */
#include "core/audio/headphones.h"

#include <algorithm>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/text/text.h"

namespace quorel {
namespace {

using Kind = CorrectionFilter::Kind;

TEST(Headphones, Names) {
  ASSERT_EQ(Headphones::names.size(), 52u);
  EXPECT_EQ(Headphones::names.front(), "AKG K371");
  // `names` and `all` are separate arrays filled from the same rows, so this guards that an index
  // into one is valid for the other.
  for (std::size_t i = 0; i < Headphones::count; ++i) EXPECT_EQ(Headphones::names[i], Headphones::all[i].name);
  // Ordered by name ignoring case, and unique.
  for (std::size_t i = 1; i < Headphones::count; ++i) {
    SCOPED_TRACE(Headphones::names[i]);
    // The strict comparison of neighbours proves order and uniqueness together. Uniqueness matters
    // because a lookup stops at the first equal name, so a second row of that name could never be
    // reached.
    EXPECT_LT(text::lowercased(Headphones::names[i - 1]), text::lowercased(Headphones::names[i]));
  }
  // Names whose exact form the guessing depends on.
  for (const char* name : {"Apple AirPods Pro2", "Nothing ear (a)", "Beats Studio Buds +", "Beats Studio Buds",
                           "Google Pixel Buds Pro 2", "Sennheiser HD 650", "Moondrop Chu", "Sony WH-1000XM5"})
    EXPECT_NE(std::find(Headphones::names.begin(), Headphones::names.end(), name), Headphones::names.end()) << name;
}

// Every text: a preamp line and ten filter lines separated by single line feeds, filter 1 a low
// shelf at 105 Hz and filter 6 a high shelf at 10000 Hz (both Q 0.70), the others peaking.
TEST(Headphones, EveryEntryHasTheTableShape) {
  // The minus sign is required, so even a row with neutral gains has to write its preamp with one.
  const std::regex preamp(R"(Preamp: -\d+\.\d dB)");
  // The groups are the filter number, type, frequency, gain and Q. `regex_match` must consume the
  // whole line, so a trailing space or carriage return fails too.
  const std::regex filter(R"(Filter (\d+): ON (PK|LSC|HSC) Fc (\d+) Hz Gain (-?\d+\.\d) dB Q (\d+\.\d\d))");
  for (const auto& e : Headphones::all) {
    SCOPED_TRACE(e.name);
    EXPECT_FALSE(e.source.empty());
    std::vector<std::string> lines;
    std::string t(e.text);
    for (std::size_t start = 0;;) {
      const std::size_t end = t.find('\n', start);
      // On the last line `end` is `npos`, and the huge count that `end - start` then gives is cut
      // by `substr` to the rest of the text. A line feed at the very end would add an empty
      // twelfth line and fail the count below.
      lines.push_back(t.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_TRUE(std::regex_match(lines[0], preamp)) << lines[0];
    for (int k = 1; k <= 10; ++k) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(lines[k], m, filter)) << lines[k];
      EXPECT_EQ(m[1], std::to_string(k));
      const std::string type = k == 1 ? "LSC" : k == 6 ? "HSC" : "PK";
      EXPECT_EQ(m[2], type);
      if (k == 1 || k == 6) {
        EXPECT_EQ(m[3], k == 1 ? "105" : "10000");
        EXPECT_EQ(m[5], "0.70");
      }
    }
    // The same text must also get through the parser, which shows that the layout checked above is
    // one it accepts.
    const auto c = Headphones::correction(e.name);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->name, e.name);
    EXPECT_EQ(c->filters.size(), 10u);
    EXPECT_EQ(c->filters[0].kind, Kind::lowShelf);
    // Filters are numbered from 1 in the text but from 0 here, so filter 6 is index 5.
    EXPECT_EQ(c->filters[5].kind, Kind::highShelf);
  }
}

// Compares three texts character by character. A mistyped gain or frequency would still fit the
// pattern of the shape test, and only a literal copy reveals it.
TEST(Headphones, EntriesGivenInFull) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"AKG K371",
       "Preamp: -5.6 dB\n"
       "Filter 1: ON LSC Fc 105 Hz Gain -2.7 dB Q 0.70\n"
       "Filter 2: ON PK Fc 182 Hz Gain -2.3 dB Q 1.23\n"
       "Filter 3: ON PK Fc 4038 Hz Gain 5.0 dB Q 3.60\n"
       "Filter 4: ON PK Fc 67 Hz Gain 3.1 dB Q 1.41\n"
       "Filter 5: ON PK Fc 1066 Hz Gain -0.8 dB Q 2.57\n"
       "Filter 6: ON HSC Fc 10000 Hz Gain 2.4 dB Q 0.70\n"
       "Filter 7: ON PK Fc 5564 Hz Gain -1.6 dB Q 3.89\n"
       "Filter 8: ON PK Fc 4232 Hz Gain 0.9 dB Q 5.03\n"
       "Filter 9: ON PK Fc 524 Hz Gain 0.3 dB Q 1.66\n"
       "Filter 10: ON PK Fc 2048 Hz Gain 0.5 dB Q 4.67"},
      {"Sennheiser HD 600",
       "Preamp: -6.3 dB\n"
       "Filter 1: ON LSC Fc 105 Hz Gain 6.5 dB Q 0.70\n"
       "Filter 2: ON PK Fc 125 Hz Gain -2.7 dB Q 0.55\n"
       "Filter 3: ON PK Fc 8445 Hz Gain 3.3 dB Q 1.61\n"
       "Filter 4: ON PK Fc 522 Hz Gain 0.7 dB Q 1.02\n"
       "Filter 5: ON PK Fc 1298 Hz Gain -1.2 dB Q 2.14\n"
       "Filter 6: ON HSC Fc 10000 Hz Gain -3.1 dB Q 0.70\n"
       "Filter 7: ON PK Fc 3158 Hz Gain -1.8 dB Q 3.67\n"
       "Filter 8: ON PK Fc 2166 Hz Gain 0.9 dB Q 3.32\n"
       "Filter 9: ON PK Fc 6639 Hz Gain 2.2 dB Q 5.82\n"
       "Filter 10: ON PK Fc 5433 Hz Gain -1.2 dB Q 5.70"},
      {"Sony WH-1000XM5",
       "Preamp: -6.2 dB\n"
       "Filter 1: ON LSC Fc 105 Hz Gain -3.2 dB Q 0.70\n"
       "Filter 2: ON PK Fc 2448 Hz Gain 6.9 dB Q 2.46\n"
       "Filter 3: ON PK Fc 173 Hz Gain -5.6 dB Q 0.96\n"
       "Filter 4: ON PK Fc 3028 Hz Gain -5.4 dB Q 2.03\n"
       "Filter 5: ON PK Fc 1327 Hz Gain 3.3 dB Q 0.58\n"
       "Filter 6: ON HSC Fc 10000 Hz Gain 4.9 dB Q 0.70\n"
       "Filter 7: ON PK Fc 6110 Hz Gain -2.3 dB Q 5.81\n"
       "Filter 8: ON PK Fc 875 Hz Gain -1.2 dB Q 4.07\n"
       "Filter 9: ON PK Fc 1197 Hz Gain 1.0 dB Q 3.28\n"
       "Filter 10: ON PK Fc 63 Hz Gain 0.4 dB Q 2.13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Searches the table itself because `correction` gives back only the parsed form, not the
    // text.
    const auto it = std::find_if(Headphones::all.begin(), Headphones::all.end(),
                                 [&](const auto& e) { return e.name == c.name; });
    ASSERT_NE(it, Headphones::all.end());
    EXPECT_EQ(it->text, c.text);
  }
}

TEST(Headphones, Lookups) {
  const auto hd600 = Headphones::correction("Sennheiser HD 600");
  ASSERT_TRUE(hd600.has_value());
  EXPECT_EQ(hd600->name, "Sennheiser HD 600");
  // Exact float equality is intended: the parser must produce the same float as the literal.
  EXPECT_EQ(hd600->preamp, -6.3f);
  ASSERT_EQ(hd600->filters.size(), 10u);
  EXPECT_EQ(hd600->filters[0], (CorrectionFilter{Kind::lowShelf, 105, 6.5f, 0.7f}));

  // Exact lookup forgives neither case nor a trailing space, unlike `guess`, which lower-cases
  // both sides and accepts surrounding text.
  EXPECT_EQ(Headphones::correction("sennheiser hd 600"), std::nullopt);
  EXPECT_EQ(Headphones::correction("Sennheiser HD 600 "), std::nullopt);
  EXPECT_EQ(Headphones::correction(""), std::nullopt);
  EXPECT_EQ(Headphones::source("Sennheiser HD 600"), "oratory1990");
  EXPECT_EQ(Headphones::source("Sennheiser HD 601"), std::nullopt);
  EXPECT_EQ(Headphones::source(""), std::nullopt);
}

TEST(Headphones, Guess) {
  struct Case {
    const char* device;
    std::optional<std::string_view> expected;
  };
  // "AirPods Pro 2" contains the tail "airpods pro" but not "airpods pro2", so the shorter model
  // wins. "Beats Studio Buds +" contains two whole names, of 19 and 17 characters, and the longer
  // wins. With both HD 600 and HD 650 present the lengths tie at 17, so the earlier table row
  // wins, whichever is mentioned first.
  const Case cases[] = {
      {"Sony WH-1000XM5", "Sony WH-1000XM5"},
      {"WH-1000XM5", "Sony WH-1000XM5"},
      {"My AirPods Pro", "Apple AirPods Pro"},
      {"AirPods Pro 2", "Apple AirPods Pro"},
      {"Beats Studio Buds +", "Beats Studio Buds +"},
      {"Pixel Buds Pro 2", "Google Pixel Buds Pro 2"},
      {"HD 600", "Sennheiser HD 600"},
      {"Sennheiser HD 600 and HD 650", "Sennheiser HD 600"},
      {"HD 650 and Sennheiser HD 600", "Sennheiser HD 600"},
      {"nothing EAR (A)", "Nothing ear (a)"},
      {"NOTHING EAR (2)", "Nothing ear (2)"},
      {"Ada’s AIRPODS MAX", "Apple AirPods Max"},
      {"Chu", std::nullopt},
      {"Moondrop Chu", "Moondrop Chu"},
      {"AirPods", std::nullopt},
      {"External Headphones", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    EXPECT_EQ(Headphones::guess(c.device), c.expected);
  }
}

}  // namespace
}  // namespace quorel

namespace quorel {
namespace {

// The rows marked unmeasured are exactly those whose correction changes nothing.
TEST(Headphones, UnmeasuredRowsApplyNothing) {
  for (const auto& entry : Headphones::all) {
    SCOPED_TRACE(entry.name);
    const auto correction = Headphones::correction(entry.name);
    ASSERT_TRUE(correction);
    const bool neutral = std::all_of(correction->filters.begin(), correction->filters.end(),
                                     [](const CorrectionFilter& f) { return f.gain == 0; });
    // Comparing the two booleans checks both directions: an unmeasured row with a non-zero gain
    // fails, and so does a measured row whose gains are all zero.
    EXPECT_EQ(entry.source == Headphones::unmeasured, neutral);
  }
}

}  // namespace
}  // namespace quorel
