#include "core/url/url.h"

#include <gtest/gtest.h>

namespace quorel::url {
namespace {

TEST(Url, QueryItemsKeepPlusAndDecode) {
  auto u = parse("quorel://volume?App=a%20b&value=+5&flag&empty=&x=%2B%26");
  ASSERT_TRUE(u);
  std::vector<QueryItem> expected = {{"App", "a b"}, {"value", "+5"}, {"flag", ""}, {"empty", ""}, {"x", "+&"}};
  EXPECT_EQ(queryItems(*u), expected);
  EXPECT_TRUE(queryItems(*parse("quorel://mic")).empty());
  EXPECT_TRUE(queryItems(*parse("quorel://mic?")).empty());
}

TEST(Url, RejectsTextsThatAreNoUrl) {
  EXPECT_FALSE(parse("no scheme"));
  EXPECT_FALSE(parse("quorel://a b"));
  EXPECT_FALSE(parse("quorel://x?a=%zz"));
  EXPECT_TRUE(parse("quorel:mic"));
  EXPECT_TRUE(parseReference("/path?q=1"));
}

// RFC 3986, strict: a port is digits only, and a path after an authority is empty or begins with "/".
TEST(Url, PortsAndPathsAfterAnAuthority) {
  struct Case {
    std::string_view text;
    bool url;        // parse
    bool reference;  // parseReference
  };
  const Case cases[] = {
      {"quorel://mute:abc?app=x", false, false},
      {"quorel://volume:9x?value=5", false, false},
      {"http://x:80abc?q=1", false, false},
      {"https://www.example.com:abc/", false, false},
      {"http://[::1]:8x/", false, false},
      {"http://x:1:2/", false, false},
      {"http://x:-1/", false, false},
      {"quorel://a:b@c:d", false, false},
      {"//h:8x/", false, false},
      {"//h:x", false, false},
      {"quorel://mute:80?app=x", true, true},
      {"quorel://mic:", true, true},  // an empty port is allowed
      {"http://x:/a", true, true},
      {"http://[::1]:8080/", true, true},
      {"http://user:pw@h:8443/a?b#c", true, true},
      {"quorel://mic", true, true},
      {"quorel:mic", true, true},  // no authority: any path
      {"mailto:a:b", true, true},
      {"file:///tmp/a", true, true},
      {"//h:8/", false, true},
      {"/a:b?q=1", false, true},
      {"a/b:c", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(parse(c.text).has_value(), c.url);
    EXPECT_EQ(parseReference(c.text).has_value(), c.reference);
  }
}

TEST(Url, PercentCoding) {
  EXPECT_EQ(percentDecoded("a%20b+c"), "a b+c");
  EXPECT_FALSE(percentDecoded("%2"));
  EXPECT_EQ(encodeQueryValue("Late night & co/1?"), "Late%20night%20%26%20co/1?");
  EXPECT_EQ(encodeQueryValue("Café #1"), "Caf%C3%A9%20%231");
  EXPECT_EQ(encodeQueryValue("a+b=c;d"), "a+b=c;d");
  EXPECT_EQ(encodeQueryValue("100%"), "100%25");
}

TEST(Url, EncodedValuesComeBackAsOneItem) {
  const std::string_view values[] = {"", "a&b=c", "x=y&z", "#frag", "%41", "a+b", "Café 🎧", "\xff\x01",
                                     std::string_view("nul\0in", 6), "?/:@!$'()*,;~"};
  for (std::string_view value : values) {
    SCOPED_TRACE(std::string(value));
    const std::string text = "quorel://h?k=" + encodeQueryValue(value) + "&next=1";
    auto u = parse(text);
    ASSERT_TRUE(u);
    EXPECT_EQ(queryItems(*u), (std::vector<QueryItem>{{"k", std::string(value)}, {"next", "1"}}));
  }
}

}  // namespace
}  // namespace quorel::url
