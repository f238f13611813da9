#include "core/json/base64.h"

#include <gtest/gtest.h>

namespace quorel::base64 {
namespace {

using namespace std::string_literals;

TEST(Base64, EncodesAndDecodesKnownTexts) {
  struct Case {
    std::string bytes, text;
  };
  const Case cases[] = {
      // RFC 4648 test vectors.
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      // The last two letters of the alphabet, high bytes and NUL.
      {"\xfb\xff\xbf", "+/+/"},
      {"\xff", "/w=="},
      {"\0\0\0"s, "AAAA"},
      {"\0"s, "AA=="},
      {"\u00e9", "w6k="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encode(c.bytes), c.text);
    EXPECT_EQ(decode(c.text), c.bytes);
  }
}

TEST(Base64, RoundTripsEveryByteAndLength) {
  std::string bytes;
  for (int i = 0; i < 256 * 3 + 2; ++i) {
    EXPECT_EQ(decode(encode(bytes)), bytes) << "length " << bytes.size();
    bytes += static_cast<char>(i * 7 + 3);
  }
}

TEST(Base64, RejectsWhatIsNotPaddedBase64) {
  const char* cases[] = {
      "Zg",        // padding missing
      "Zm9",       // length not a multiple of 4
      "Zg=",       // short padding
      "Zg===",     // too much padding
      "====",      // padding only
      "Z===",      // three padding characters
      "Zg==Zg==",  // padding in the middle
      "Z=g=",      // "=" before a digit
      "Zm=v",      // "=" before a digit
      "Zm9v\n",    // line break
      "Zm 9",      // space
      "Zm9-",      // URL-safe alphabet
      "Zm9_",      // URL-safe alphabet
      "Zm9\xc3",   // non-ASCII
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decode(text), std::nullopt);
  }
  EXPECT_EQ(decode("Zm9\0"s), std::nullopt);
  // Unused bits of the last digit are ignored: "Zh==" reads like "Zg==".
  EXPECT_EQ(decode("Zh=="), "f");
}

}  // namespace
}  // namespace quorel::base64
