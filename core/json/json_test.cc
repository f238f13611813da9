#include "core/json/json.h"

#include <gtest/gtest.h>

namespace quorel {
namespace {

struct Point {
  std::int64_t x = 0;
  std::optional<std::string> label;
  std::vector<float> gains;
  std::uint32_t code = 0;
  bool flag = true;
  friend bool operator==(const Point&, const Point&) = default;
};

}  // namespace

template <>
struct json::Codec<Point> {
  static json::Result<Point> read(const json::Node& node) {
    Point p;
    json::Fields f(node);
    f.required("x", p.x).optional("label", p.label).tolerant("gains", p.gains).tolerant("code", p.code).tolerant(
        "flag", p.flag);
    return f.result(std::move(p));
  }
  static void write(json::Value& out, const Point& p) {
    json::Object(out).field("x", p.x).optional("label", p.label).field("gains", p.gains).field("code", p.code).field(
        "flag", p.flag);
  }
};

namespace {

TEST(Json, ReadsRequiredOptionalAndTolerantKeys) {
  auto p = json::decode<Point>(R"({"x":1.0,"label":null,"unknown":[1,2]})");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(*p, (Point{1, std::nullopt, {}, 0, true}));

  p = json::decode<Point>(R"({"flag":false,"code":4294967295,"x":-3,"label":"a","gains":[0.5,1]})");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(*p, (Point{-3, "a", {0.5f, 1.0f}, 4294967295u, false}));
}

TEST(Json, ErrorsNameThePathAndTheReason) {
  struct Case {
    const char* text;
    json::DecodeError error;
  };
  const Case cases[] = {
      {R"({})", {"x", "required key is missing"}},
      {R"({"x":null})", {"x", "required key is missing"}},
      {R"({"x":1.5})", {"x", "expected an integer, got 1.5"}},
      {R"({"x":"1"})", {"x", "expected an integer, got a string"}},
      {R"({"x":true})", {"x", "expected an integer, got true"}},
      {R"({"x":9223372036854775808})", {"x", "expected an integer from -9223372036854775808 to 9223372036854775807, got 9223372036854775808"}},
      {R"({"x":1e300})", {"x", "expected an integer from -9223372036854775808 to 9223372036854775807, got 1e+300"}},
      {R"({"x":1,"code":-1})", {"code", "expected an integer from 0 to 4294967295, got -1"}},
      {R"({"x":1,"code":4294967296})", {"code", "expected an integer from 0 to 4294967295, got 4294967296"}},
      {R"({"x":1,"gains":[1,"a"]})", {"gains[1]", "expected a number, got a string"}},
      {R"({"x":1,"gains":[1e39]})", {"gains[0]", "expected a number in single-precision range, got 1e+39"}},
      {R"({"x":1,"flag":0})", {"flag", "expected true or false, got 0"}},
      {R"({"x":1,"label":5})", {"label", "expected a string, got 5"}},
      {R"([])", {"", "expected an object, got an array"}},
      {R"()", {"", "empty document"}},
      {R"({"x":)", {"", "not valid JSON at line 1, column 6 (byte 6)"}},
      {"{\"x\":1,\"label\":\"\xff\"}", {"", "not valid JSON at line 1, column 17 (byte 17)"}},
      {R"({"x":1e400})", {"", "not valid JSON: a number beyond the range of a double (±1.8e308)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = json::decode<Point>(c.text);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), c.error) << p.error().message();
  }
}

TEST(Json, BytesAfterTheDocumentAreRejected) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view text;
    std::optional<json::DecodeError> error;  // nothing: decodes as {"x":1}
  };
  const Case cases[] = {
      {"{\"x\":1}\0{\"junk"sv, json::DecodeError{"", "not valid JSON at line 1, column 8 (byte 8)"}},
      {"{\"x\":1}\0"sv, json::DecodeError{"", "not valid JSON at line 1, column 8 (byte 8)"}},
      {"{\"x\":1} \n\0"sv, json::DecodeError{"", "not valid JSON at line 2, column 1 (byte 10)"}},
      {"{\"x\":1\0}"sv, json::DecodeError{"", "not valid JSON at line 1, column 7 (byte 7)"}},
      {"{\"x\":1,\"label\":\"a\0b\"}"sv, json::DecodeError{"", "not valid JSON at line 1, column 18 (byte 18)"}},
      {"\0"sv, json::DecodeError{"", "not valid JSON at line 1, column 1 (byte 1)"}},
      {"{\"x\":1}x", json::DecodeError{"", "not valid JSON at line 1, column 8 (byte 8)"}},
      {"{\"x\":1}{}", json::DecodeError{"", "not valid JSON at line 1, column 8 (byte 8)"}},
      {"{\"x\":1} 2", json::DecodeError{"", "not valid JSON at line 1, column 9 (byte 9)"}},
      {"{\"x\":1} \t\r\n", std::nullopt},
      {"{\"x\":1,\"label\":\"a\\u0000b\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::dump(json::Value(std::string(c.text))));
    auto p = json::decode<Point>(c.text);
    if (c.error) {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error(), *c.error) << p.error().message();
    } else {
      ASSERT_TRUE(p) << p.error().message();
      EXPECT_EQ(p->x, 1);
    }
  }
}

TEST(Json, SyntaxErrorsNameTheLineAndColumn) {
  struct Case {
    std::string text;
    std::string reason;
  };
  const Case cases[] = {
      // Lines end at "\n"; the error is the character the reader stopped at.
      {"{\n  \"x\": 1,\n  \"label\": \"a\" ]\n}", "not valid JSON at line 3, column 16 (byte 28)"},
      // A character of several bytes is one column; the byte still counts bytes.
      {"{\n  \"x\": 1,\n  \"label\": \"\u00e9\u00e9\" ]\n}", "not valid JSON at line 3, column 17 (byte 31)"},
      // "\r" before "\n" is a character of the line it ends.
      {"{\r\n\"x\":1,\r\n\"x\" ]}", "not valid JSON at line 3, column 5 (byte 16)"},
      // Cut short: the position one past the end, on the last line.
      {"{\n\"x\":1,\n", "not valid JSON at line 3, column 1 (byte 10)"},
      {"{\"x\":1}\n\n  x", "not valid JSON at line 3, column 3 (byte 12)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = json::parse(c.text);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error(), (json::DecodeError{"", c.reason}));
  }
}

TEST(Json, PathsQuoteKeysThatAreNotPlainNames) {
  using Map = std::map<std::string, Point>;
  auto m = json::decode<Map>(R"({"ok":{"x":1},"com.x":{"x":1.5}})");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), R"(["com.x"].x: expected an integer, got 1.5)");
  json::Value v = json::Value::array();
  EXPECT_EQ(json::Node(v, "apps").childPath("a\"b"), R"(apps["a\"b"])");
  EXPECT_EQ(json::Node(v, "apps").childPath("id"), "apps.id");
  EXPECT_EQ(json::Node(v, "apps").childPath(std::size_t{2}), "apps[2]");
}

TEST(Json, WritesFieldOrderShortestFloatsAndNoAbsentOptionals) {
  Point p{7, std::nullopt, {0.7f, 0.1f, -6.5f, 1e-7f}, 3, false};
  EXPECT_EQ(json::encode(p), R"({"x":7,"gains":[0.7,0.1,-6.5,1e-07],"code":3,"flag":false})");
  p.label = "l";
  EXPECT_EQ(json::encode(p), R"({"x":7,"label":"l","gains":[0.7,0.1,-6.5,1e-07],"code":3,"flag":false})");
  auto back = json::decode<Point>(json::encode(p));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);
}

TEST(Json, WholeNumbersHaveNoFraction) {
  struct Case {
    double value;
    const char* json;
  };
  const Case cases[] = {{105.0, "105"}, {-6.0, "-6"}, {0.0, "0"}, {-0.0, "-0.0"}, {1800.5, "1800.5"},
                        {9007199254740992.0, "9.007199254740992e+15"}, {1e300, "1e+300"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(json::dump(json::toValue(c.value)), c.json);
  }
  EXPECT_EQ(json::dump(json::toValue(105.0f)), "105");
  EXPECT_EQ(json::dump(json::toValue(-2.5f)), "-2.5");
}

TEST(Json, ShortestFloatsRoundTrip) {
  for (float f : {0.7f, 1.0f / 3.0f, 3.4028235e38f, 1.4e-45f, -0.0f, 123456.79f}) {
    float back = static_cast<float>(json::shortestDouble(f));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(f)) << f;
  }
}

TEST(Json, DumpNeverThrowsOnInvalidUtf8) {
  json::Value v = std::string("a\xff");
  EXPECT_EQ(json::dump(v), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace quorel
