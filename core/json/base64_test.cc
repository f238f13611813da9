#include "core/json/base64.h"

#include <gtest/gtest.h>

namespace quorel::base64 {
namespace {

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  // RFC 4648 test vectors, plus bytes that use "+" and "/" and a zero byte.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string("\xfb\xff\x00", 3), "+/8A"},
  };
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(encode(bytes), text);
    EXPECT_EQ(decode(text), bytes);
  }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryLength) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(255 - i);
  for (std::size_t n = 0; n <= bytes.size(); n += 1) {
    auto part = bytes.substr(0, n);
    ASSERT_EQ(decode(encode(part)), part) << n;
  }
}

TEST(Base64, RejectsAnythingButTheExactEncoding) {
  for (const char* text : {
           "Zg",          // padding missing
           "Zg=",         // padding short
           "Zm9",         // length not a multiple of four
           "Zg===",       // too much padding
           "Z===",        // one character cannot carry a byte
           "====",        // padding alone
           "Zg==Zm8=",    // padding inside the text
           "Zm=v",        // padding between data characters
           "Zm9v\n",      // a line break
           "Zm 9v",       // a space
           "Zm9-",        // URL-safe alphabet
           "Zm9_",        //
           "Zh==",        // unused bits set ("Zg==" is canonical)
           "Zm9=",        // unused bits set ("Zm8=" is canonical)
           "Zm9v\xc3\xa9",  // non-ASCII
       }) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decode(text), std::nullopt);
  }
  EXPECT_EQ(decode(std::string_view("Zg\0=", 4)), std::nullopt);
}

}  // namespace
}  // namespace quorel::base64
