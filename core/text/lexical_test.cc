#include "core/text/lexical.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorel::text {
namespace {

TEST(Lexical, ReadInteger) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"١", std::nullopt},  // Arabic-Indic digit one: ASCII digits only
      {std::string_view("1\0", 2), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(readInteger(c.text), c.expected);
  }
}

TEST(Lexical, ReadBooleanWord) {
  struct Case {
    std::string_view text;
    std::optional<bool> expected;
  };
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
    EXPECT_TRUE(rest.empty());
  }
}

TEST(Lexical, TakeWordLeavesTheRest) {
  std::string_view line = "POST  /c?t=k HTTP/1.1";
  EXPECT_EQ(takeWord(line), "POST");
  EXPECT_EQ(line, "  /c?t=k HTTP/1.1");
  EXPECT_EQ(takeWord(line), "/c?t=k");
  EXPECT_EQ(line, " HTTP/1.1");
}

}  // namespace
}  // namespace quorel::text
