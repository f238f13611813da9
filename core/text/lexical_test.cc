/*
 * Checks the integer, boolean and word readers and the ASCII case comparison, mostly with tables
 * of inputs and expected results. The tables concentrate on the edges: values on either side of
 * the 64-bit limits, near misses of accepted words, and characters outside ASCII. The word table
 * is run through both the list function and the one-word function, which must agree.
 */
#include "core/text/lexical.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorel::text {
namespace {

TEST(Lexical, ReadIntegerAndItsForm) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> expected;
    bool form;  // isDecimalInteger: the form of an integer, whether or not it fits
  };
  // Form and value are separate: 9223372036854775808 is one above the maximum, so it has the form
  // of an integer but gives no value. The last row passes its length explicitly, because a plain
  // literal would end at the NUL and read as "1".
  const Case cases[] = {
      {"0", 0, true},
      {"42", 42, true},
      {"+42", 42, true},
      {"-42", -42, true},
      {"-0", 0, true},
      {"007", 7, true},
      {"9223372036854775807", kMax, true},
      {"-9223372036854775808", kMin, true},
      {"9223372036854775808", std::nullopt, true},
      {"-9223372036854775809", std::nullopt, true},
      {"99999999999999999999", std::nullopt, true},
      {"", std::nullopt, false},
      {"+", std::nullopt, false},
      {"-", std::nullopt, false},
      {"+-1", std::nullopt, false},
      {" 1", std::nullopt, false},
      {"1 ", std::nullopt, false},
      {"1.5", std::nullopt, false},
      {"1e3", std::nullopt, false},
      {"0x10", std::nullopt, false},
      {"١", std::nullopt, false},  // Arabic-Indic digit one: ASCII digits only
      {std::string_view("1\0", 2), std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(readInteger(c.text), c.expected);
    EXPECT_EQ(isDecimalInteger(c.text), c.form);
  }
}

TEST(Lexical, ReadBooleanWord) {
  struct Case {
    std::string_view text;
    std::optional<bool> expected;
  };
  // The whole text must be one of the words. Nothing is trimmed (" on"), abbreviated ("y") or read
  // as a number ("01").
  const Case cases[] = {
      {"on", true},     {"TRUE", true},   {"1", true},      {"Yes", true},         {"off", false},
      {"False", false}, {"0", false},     {"NO", false},    {"", std::nullopt},    {"maybe", std::nullopt},
      {" on", std::nullopt}, {"onn", std::nullopt}, {"01", std::nullopt}, {"y", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(readBooleanWord(c.text), c.expected);
  }
}

TEST(Lexical, Words) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> expected;
  };
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"a", {"a"}},
      {"  GET  /x HTTP/1.1 ", {"GET", "/x", "HTTP/1.1"}},
      {"a\tb c", {"a\tb", "c"}},        // only U+0020 separates
      {"x\u00a0y z", {"x\u00a0y", "z"}},  // no-break space too belongs to the word
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(words(c.text), c.expected);
    // takeWord, called until it gives the empty word, gives the same words.
    std::string_view rest = c.text;
    std::vector<std::string_view> taken;
    for (std::string_view w = takeWord(rest); !w.empty(); w = takeWord(rest)) taken.push_back(w);
    EXPECT_EQ(taken, c.expected);
    // Holds for trailing spaces too: after "HTTP/1.1" a single space is left, and the call that
    // finds no word clears it.
    EXPECT_TRUE(rest.empty());
  }
}

TEST(Lexical, TakeWordLeavesTheRest) {
  std::string_view line = "POST  /c?t=k HTTP/1.1";
  EXPECT_EQ(takeWord(line), "POST");
  // The spaces after a word stay in the rest, and the next call skips them. A caller that wants
  // the remainder as it stands sees them.
  EXPECT_EQ(line, "  /c?t=k HTTP/1.1");
  EXPECT_EQ(takeWord(line), "/c?t=k");
  EXPECT_EQ(line, " HTTP/1.1");
}

}  // namespace
}  // namespace quorel::text

namespace quorel::text {
namespace {

TEST(Lexical, EqualsIgnoringASCIICase) {
  struct Row {
    std::string_view a, b;
    bool equal;
  };
  // The two umlauts are UTF-8 sequences of equal length whose last bytes are 0x84 and 0xA4. They
  // differ by 0x20, just as ASCII cases do, so folding that bit without a check for A to Z would
  // make them equal.
  const Row rows[] = {
      {"Content-Length", "content-length", true}, {"HOST", "host", true}, {"", "", true},
      {"host", "hosts", false},                   {"Ä", "ä", false},      {"close", "clos\xc3\xa9", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " / " + std::string(row.b));
    EXPECT_EQ(equalsIgnoringASCIICase(row.a, row.b), row.equal);
  }
}

}  // namespace
}  // namespace quorel::text
