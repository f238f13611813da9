#include "core/text/text.h"

#include <map>
#include <unordered_set>

#include <gtest/gtest.h>

namespace quorel::text {
namespace {

TEST(Text, LowercasedUsesFullUnicodeMapping) {
  EXPECT_EQ(lowercased("QUOREL://Volume"), "quorel://volume");
  EXPECT_EQ(lowercased("ÉCOLE ΣΟΦΟΣ"), "école σοφος");  // context-free sigma in the root locale
  EXPECT_EQ(lowercased("\u0130"), "i\u0307");            // İ → i + combining dot (full mapping)
  EXPECT_EQ(lowercased("AirPods Pro"), "airpods pro");
  EXPECT_EQ(lowercased("a\xff"), "a\uFFFD");
}

TEST(Text, CanonicalEquivalence) {
  EXPECT_TRUE(canonicallyEqual("e\u0301", "\u00e9"));
  EXPECT_TRUE(canonicallyEqual("Å", "A\u030a"));
  EXPECT_FALSE(canonicallyEqual("e", "\u00e9"));
  EXPECT_FALSE(canonicallyEqual("ﬁ", "fi"));  // compatibility, not canonical

  std::map<std::string, int, CanonicalLess> m;
  m["caf\u00e9"] = 1;
  m["cafe\u0301"] = 2;
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(m.find("caf\u00e9")->second, 2);

  std::unordered_set<std::string, CanonicalHash, CanonicalEqual> s{"caf\u00e9"};
  EXPECT_TRUE(s.contains("cafe\u0301"));
}

TEST(Text, GraphemeCount) {
  EXPECT_EQ(graphemeCount(""), 0u);
  EXPECT_EQ(graphemeCount("abc"), 3u);
  EXPECT_EQ(graphemeCount("e\u0301"), 1u);
  EXPECT_EQ(graphemeCount("🇩🇪🇫🇷"), 2u);
  EXPECT_EQ(graphemeCount("👩‍👩‍👧"), 1u);
  EXPECT_EQ(graphemeCount("\r\n"), 1u);
}

TEST(Text, Trimming) {
  EXPECT_EQ(trimmed(" \t\u2028Hi there\u00a0\n\u3000"), "Hi there");
  EXPECT_EQ(trimmed("\u0085x\r"), "x");
  EXPECT_EQ(trimmed("  "), "");
  EXPECT_EQ(trimmedSpaces(" \t\u2003 42\u00a0"), "42");
  EXPECT_EQ(trimmedSpaces("\n42\r"), "\n42\r");  // line breaks are not spaces
  EXPECT_EQ(trimmedSpaces("\xff 1 \xff"), "\xff 1 \xff");
}

TEST(Text, Utf8Repair) {
  EXPECT_TRUE(isValidUTF8("héllo 🇩🇪"));
  EXPECT_FALSE(isValidUTF8("\xc3"));
  EXPECT_FALSE(isValidUTF8("\xed\xa0\x80"));  // an encoded surrogate
  EXPECT_FALSE(isValidUTF8("\xc0\xaf"));      // overlong
  EXPECT_EQ(repairedUTF8("ok"), "ok");
  EXPECT_EQ(repairedUTF8("a\xffz"), "a\uFFFDz");
  // One U+FFFD per maximal subpart: E2 82 is one truncated sequence; C0 and AF are two.
  EXPECT_EQ(repairedUTF8("\xe2\x82z"), "\uFFFDz");
  EXPECT_EQ(repairedUTF8("\xc0\xaf"), "\uFFFD\uFFFD");
}

TEST(Text, CutUTF8NeverSplitsACharacter) {
  struct Case {
    std::string_view text;
    std::size_t max;
    std::string_view want;
  };
  const Case cases[] = {
      {"hello", 10, "hello"}, {"hello", 5, "hello"}, {"hello", 3, "hel"}, {"héllo", 2, "h"},
      {"héllo", 3, "hé"},     {"🇩🇪", 7, "🇩"},        {"🇩🇪", 3, ""},      {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.max));
    EXPECT_EQ(cutUTF8(c.text, c.max), c.want);
  }
}

// What renderers do to names before showing them.
TEST(Text, PrintableAndBidiControls) {
  struct Row {
    std::string_view text;
    std::string_view printable;
    std::string_view withoutBidi;
  };
  const Row rows[] = {
      {"Music", "Music", "Music"},
      {"Tab\x1b[2J\x07", "Tab\uFFFD[2J\uFFFD", "Tab\x1b[2J\x07"},
      {"a\tb\nc\x7f", "a\uFFFDb\uFFFDc\uFFFD", "a\tb\nc\x7f"},
      {"C1 \u0085\u009b end \u00a0\u00e9", "C1 \uFFFD\uFFFD end \u00a0\u00e9", "C1 \u0085\u009b end \u00a0\u00e9"},
      {"bad \xff", "bad \uFFFD", "bad \xff"},
      // An override, an isolate and marks go; the letters keep their own direction.
      {"\u202eevil\u202c \u2067\u0645\u0631\u062d\u0628\u0627\u2069 \u200f\u061c",
       "\u202eevil\u202c \u2067\u0645\u0631\u062d\u0628\u0627\u2069 \u200f\u061c",
       "evil \u0645\u0631\u062d\u0628\u0627 "},
      {"日本語 \U0001F3A7", "日本語 \U0001F3A7", "日本語 \U0001F3A7"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(printable(row.text), row.printable);
    EXPECT_EQ(withoutBidiControls(row.text), row.withoutBidi);
  }
}

// Names from outside cut for a log line: never inside a character, marked when cut.
TEST(Text, CutForLogs) {
  struct Row {
    std::string_view text;
    std::size_t max;
    std::string_view cut;
    std::string_view logged;
  };
  const Row rows[] = {
      {"short", 64, "short", "short"},
      {"née", 2, "n", "n\u2026"},           // é is two bytes: not split
      {"née", 3, "né", "né\u2026"},
      {"🎧x", 3, "", "\u2026"},                // a four-byte character that does not fit at all
      {"line\nbreak", 64, "line\nbreak", "line\uFFFDbreak"},
      {"\xff\xfe", 1, "\xff", "\uFFFD\u2026"},  // ill-formed bytes are cut as bytes
      {"", 0, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text) + " to " + std::to_string(row.max));
    EXPECT_EQ(cutUTF8(row.text, row.max), row.cut);
    EXPECT_EQ(forLog(row.text, row.max), row.logged);
  }
}

}  // namespace
}  // namespace quorel::text

namespace quorel::text {
namespace {

TEST(Text, TerminalWidthAndFitting) {
  struct Row {
    std::string_view text;
    std::size_t width;
    std::size_t columns;
    std::string_view fitted;
  };
  const Row rows[] = {
      {"Music", 5, 5, "Music"},
      {"Music", 5, 4, "Mus…"},
      {"🎙\uFE0F mic", 6, 6, "🎙\uFE0F mic"},  // the variation selector makes the microphone wide
      {"🌙 30m", 6, 3, "🌙…"},
      {"日本語", 6, 4, "日…"},
      {"e\u0301te\u0301", 3, 2, "e\u0301…"},  // combining marks stay with their base
      {"a\x1b[2Jb", 5, 10, "a\x1b[2Jb"},        // the escape counts 0
      {"", 0, 0, ""},
      {"ab", 2, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(terminalWidth(row.text), row.width);
    EXPECT_EQ(fittedToWidth(row.text, row.columns), row.fitted);
  }
}

}  // namespace
}  // namespace quorel::text
