#include "core/remote/remote_api.h"

#include <iterator>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace quorel {

// Failure messages show requests field by field.
void PrintTo(const Request& r, std::ostream* os) {
  *os << "Request{" << testing::PrintToString(r.method) << ", " << testing::PrintToString(r.path) << ", "
      << testing::PrintToString(r.query) << ", " << testing::PrintToString(r.body) << "}";
}

namespace {

using namespace std::string_literals;
using Query = std::map<std::string, std::string>;

Request request(std::string method, std::string path, Query query = {}, std::string body = {}) {
  return Request{std::move(method), std::move(path), std::move(query), std::move(body)};
}

struct ParseCase {
  const char* name;
  std::string bytes;
  std::optional<Request> expected;
};

TEST(RemoteAPIParse, Cases) {
  const std::string end = "\r\n\r\n";
  const ParseCase cases[] = {
      // Completeness of the head.
      {"empty", "", std::nullopt},
      {"no blank line", "GET /state HTTP/1.1\r\nHost: x\r\n", std::nullopt},
      {"bare LF endings", "GET /state HTTP/1.1\nHost: x\n\n\n\n", std::nullopt},
      {"CR CR LF LF", "GET / HTTP/1.1\r\r\n\n", std::nullopt},
      {"simple GET", "GET /state HTTP/1.1" + end, request("GET", "/state")},
      {"bytes after the head without a length are dropped", "GET /a HTTP/1.1" + end + "junk", request("GET", "/a")},
      {"method keeps its case", "get /a HTTP/1.1" + end, request("get", "/a")},
      {"any method word", "BREW /pot HTTP/1.1" + end, request("BREW", "/pot")},
      // The request line.
      {"one word", "GET" + end, std::nullopt},
      {"one word with spaces", "  GET   " + end, std::nullopt},
      {"empty first line", "\r\nGET / HTTP/1.1" + end, std::nullopt},
      {"only the blank line", end, std::nullopt},
      {"two words accepted", "GET /x" + end, request("GET", "/x")},
      {"runs of spaces", "  GET    /x   HTTP/1.1  " + end, request("GET", "/x")},
      {"tab is no separator", "GET\t/x HTTP/1.1" + end, request("GET\t/x", "/1.1")},  // target "HTTP/1.1"
      {"extra words ignored", "GET /x HTTP/1.1 more words" + end, request("GET", "/x")},
      {"lone LF does not end the request line", "GET\n/x" + end, std::nullopt},
      // Target and query decoding.
      {"repeated name, item without =", "GET /a?x=1&x=2&y HTTP/1.1" + end, request("GET", "/a", {{"x", "2"}, {"y", ""}})},
      {"percent-decoding keeps plus", "GET /a%20b?n=a%2Bb+c HTTP/1.1" + end, request("GET", "/a b", {{"n", "a+b+c"}})},
      {"decoded names", "GET /?%6Eame=%C3%A9 HTTP/1.1" + end, request("GET", "/", {{"name", "\u00e9"}})},
      {"first = splits", "GET /?a==b= HTTP/1.1" + end, request("GET", "/", {{"a", "=b="}})},
      {"empty query", "GET /a? HTTP/1.1" + end, request("GET", "/a")},
      {"fragment dropped", "GET /a?x=1#frag?y=2 HTTP/1.1" + end, request("GET", "/a", {{"x", "1"}})},
      {"target starting with ?", "GET ?t=abc HTTP/1.1" + end, request("GET", "", {{"t", "abc"}})},
      {"asterisk target", "OPTIONS * HTTP/1.1" + end, request("OPTIONS", "")},
      {"target without slash", "GET abc HTTP/1.1" + end, request("GET", "")},
      {"invalid target: bad escape", "POST /a%zz?x=1 HTTP/1.1\r\nContent-Length: 2" + end + "hi",
       request("POST", "/", {}, "hi")},
      {"invalid target: raw non-ASCII", "GET /caf\u00e9?x=1 HTTP/1.1" + end, request("GET", "/")},
      {"invalid target: brackets in path", "GET /a[1] HTTP/1.1" + end, request("GET", "/")},
      {"invalid target: port with letters", "GET :80abc?q=1 HTTP/1.1" + end, request("GET", "/")},
      {"invalid target: port of letters", "GET :abc/d?q=1 HTTP/1.1" + end, request("GET", "/")},
      {"target that is a port", "GET :80?q=1 HTTP/1.1" + end, request("GET", "", {{"q", "1"}})},
      {"decoded bytes that are not UTF-8", "GET /%FF?k=%C3 HTTP/1.1" + end, request("GET", "/\uFFFD", {{"k", "\uFFFD"}})},
      {"encoded slash decoded", "GET /a%2Fb HTTP/1.1" + end, request("GET", "/a/b")},
      // Invalid UTF-8 in the head is replaced, not fatal.
      {"invalid UTF-8 in method", "G\xFF" "T /a HTTP/1.1" + end, request("G\uFFFDT", "/a")},
      {"invalid UTF-8 in a header", "GET /a HTTP/1.1\r\nX: \xC3\r\nContent-Length: 1" + end + "z",
       request("GET", "/a", {}, "z")},
      // Content-Length.
      {"body incomplete", "POST /c HTTP/1.1\r\nContent-Length: 5" + end + "abc", std::nullopt},
      {"body exact", "POST /c HTTP/1.1\r\nContent-Length: 5" + end + "abcde", request("POST", "/c", {}, "abcde")},
      {"body cut to length", "POST /c HTTP/1.1\r\nContent-Length: 5" + end + "abcdefgh", request("POST", "/c", {}, "abcde")},
      {"body may hold the blank line", "POST /c HTTP/1.1\r\nContent-Length: 6" + end + "a\r\n\r\nb",
       request("POST", "/c", {}, "a\r\n\r\nb")},
      {"body with NUL bytes", "POST /c HTTP/1.1\r\nContent-Length: 3" + end + "a\0b"s, request("POST", "/c", {}, "a\0b"s)},
      {"body bytes that are not UTF-8 kept", "POST /c HTTP/1.1\r\nContent-Length: 2" + end + "\xFF\xFE",
       request("POST", "/c", {}, "\xFF\xFE")},
      {"name case and white space", "POST /c HTTP/1.1\r\n  content-LENGTH \t:  \t3 \u00a0\u3000" + end + "xyz",
       request("POST", "/c", {}, "xyz")},
      {"plus sign", "POST /c HTTP/1.1\r\nContent-Length: +2" + end + "xy", request("POST", "/c", {}, "xy")},
      {"leading zeros", "POST /c HTTP/1.1\r\nContent-Length: 002" + end + "xy", request("POST", "/c", {}, "xy")},
      {"not a number counts 0", "POST /c HTTP/1.1\r\nContent-Length: abc" + end + "xyz", request("POST", "/c")},
      {"inner space counts 0", "POST /c HTTP/1.1\r\nContent-Length: 1 2" + end + "xyz", request("POST", "/c")},
      {"decimal point counts 0", "POST /c HTTP/1.1\r\nContent-Length: 1.0" + end + "x", request("POST", "/c")},
      {"double sign counts 0", "POST /c HTTP/1.1\r\nContent-Length: +-1" + end + "x", request("POST", "/c")},
      {"too large for 64 bits is malformed", "POST /c HTTP/1.1\r\nContent-Length: 9223372036854775808" + end,
       std::nullopt},
      {"too large for 64 unsigned bits is malformed", "POST /c HTTP/1.1\r\nContent-Length: 18446744073709551616" + end,
       std::nullopt},
      {"too small for 64 bits is malformed", "POST /c HTTP/1.1\r\nContent-Length: -9223372036854775809" + end,
       std::nullopt},
      {"too large, then a length that fits", "POST /c HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n"
       "Content-Length: 1" + end + "x", std::nullopt},
      {"largest length waits", "POST /c HTTP/1.1\r\nContent-Length: 9223372036854775807" + end + "x", std::nullopt},
      {"white space only after colon counts 0", "POST /c HTTP/1.1\r\nContent-Length: " + end + "xyz",
       request("POST", "/c")},
      {"two equal lines are one length", "POST /c HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3" + end + "xyz",
       request("POST", "/c", {}, "xyz")},
      {"equal values written differently", "POST /c HTTP/1.1\r\nContent-Length: 3\r\ncontent-length: +03" + end +
       "xyz", request("POST", "/c", {}, "xyz")},
      {"two different lengths are malformed", "POST /c HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 3" + end +
       "xyz", std::nullopt},
      {"a length and an unreadable one (0) differ", "POST /c HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: x" +
       end + "xyz", std::nullopt},
      {"a length and white space only (0) differ", "POST /c HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: " +
       end + "xyz", std::nullopt},
      {"two unreadable lines are both 0", "POST /c HTTP/1.1\r\nContent-Length: x\r\nContent-Length: 1 2" + end +
       "xyz", request("POST", "/c")},
      {"name and colon only is ignored", "POST /c HTTP/1.1\r\nContent-Length: 3\r\nContent-Length:" + end + "xyz",
       request("POST", "/c", {}, "xyz")},
      {"leading colon dropped", "POST /c HTTP/1.1\r\n:Content-Length: 2" + end + "xy", request("POST", "/c", {}, "xy")},
      {"second colon stays in the value", "POST /c HTTP/1.1\r\nContent-Length::2" + end + "xy", request("POST", "/c")},
      {"lone LF does not end a header line", "POST /c HTTP/1.1\r\nX: y\nContent-Length: 2" + end + "xy",
       request("POST", "/c")},
      {"line separator is no white space here", "POST /c HTTP/1.1\r\nContent-Length: 2\u2028" + end + "xy",
       request("POST", "/c")},
      {"other names ignored", "POST /c HTTP/1.1\r\nContent-Lengthy: 2\r\nX-Content-Length: 2" + end + "xy",
       request("POST", "/c")},
      {"line without colon ignored", "POST /c HTTP/1.1\r\nContent-Length 2" + end + "xy", request("POST", "/c")},
      {"the first blank line ends the head", "POST /c HTTP/1.1\r\n\r\nContent-Length: 2" + end + "xy",
       request("POST", "/c")},
      {"negative length is malformed", "POST /c HTTP/1.1\r\nContent-Length: -1" + end + "xyz", std::nullopt},
      {"negative then positive", "POST /c HTTP/1.1\r\nContent-Length: -1\r\nContent-Length: 1" + end + "xyz",
       std::nullopt},
      {"negative zero", "POST /c HTTP/1.1\r\nContent-Length: -0" + end + "xyz", request("POST", "/c")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RemoteAPI::parse(c.bytes), c.expected);
  }
}

// Fed as it arrives, one byte at a time: nothing until the request is complete, then the same
// result as the whole; further bytes change nothing.
TEST(RemoteAPIParse, IncrementalArrival) {
  const std::string requests[] = {
      "GET /state?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      "POST /command?token=abc HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 21\r\n\r\n"
      "{\"link\":\"mute?app=x\"}",
      "POST /c HTTP/1.1\r\nContent-Length: 4\r\n\r\n\r\n\r\n",
      "PUT /\xC3 x\r\ncontent-length: 1\r\n\r\n\xC3",
  };
  for (const auto& whole : requests) {
    SCOPED_TRACE(whole);
    auto expected = RemoteAPI::parse(whole);
    ASSERT_TRUE(expected);
    for (std::size_t n = 0; n < whole.size(); ++n) {
      ASSERT_EQ(RemoteAPI::parse(std::string_view(whole).substr(0, n)), std::nullopt) << "prefix of " << n;
    }
    EXPECT_EQ(RemoteAPI::parse(whole + "trailing bytes"), expected);
  }
}

// Random requests built from the pieces that matter (fixed seed): once a prefix gives a request,
// every longer prefix gives the same one, and nothing is read out of bounds on the way (under ASan).
TEST(RemoteAPIParse, ResultNeverChangesOnceComplete) {
  const std::vector<std::string> requestLines = {"GET /a?x=%41 HTTP/1.1", "POST /%zz", "get", " PUT  ?q=1&q ",
                                                 "GET\t/ HTTP/1.1", "G\xFF /b\xC3 x", ""};
  const std::vector<std::string> headerLines = {
      "Content-Length: 3", "content-length:12", "Content-Length: -1", "Content-Length:", ":Content-Length: 0",
      "X: \xFF",           "Content-Length: 1 2", "\u00a0Content-LENGTH\t: +3 ", "Host: 127.0.0.1", "\rX\n"};
  const std::vector<std::string> bodyPieces = {"\r\n\r\n", "\r", "a", "\xFF", std::string(1, '\0')};
  std::mt19937 random(20261216);
  auto any = [&random](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  auto upTo = [&random](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(random); };
  int complete = 0, withBody = 0;
  for (int round = 0; round < 300; ++round) {
    std::string bytes = any(requestLines);
    for (std::size_t n = upTo(3); n > 0; --n) bytes += "\r\n" + any(headerLines);
    bytes += "\r\n\r\n";
    for (std::size_t n = upTo(14); n > 0; --n) bytes += any(bodyPieces);
    SCOPED_TRACE(testing::PrintToString(bytes));
    std::optional<Request> first;
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
      auto r = RemoteAPI::parse(std::string_view(bytes).substr(0, n));
      if (first) {
        ASSERT_EQ(r, first) << "prefix of " << n;
      } else {
        first = r;
      }
    }
    complete += first.has_value();
    withBody += first && !first->body.empty();
  }
  // The generator reaches the interesting cases: complete requests, with and without a body.
  EXPECT_GT(complete, 100);
  EXPECT_GT(withBody, 30);
}

// The head as sent, for the protocol version and headers that `Request` does not keep.
TEST(RemoteAPIHead, Cases) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  struct Row {
    std::string_view bytes;
    std::optional<RequestHead> want;
  };
  const Row rows[] = {
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:8470\r\n\r\n",
       RequestHead{"GET", "/", "HTTP/1.1", Fields{{"Host", "127.0.0.1:8470"}}, 40}},
      // The body does not need to be there; the head ends at its blank line.
      {"POST /c HTTP/1.0\r\nContent-Length: 9\r\n:Host:\tx \r\nJunk\r\nEmpty:\r\n\r\nab",
       RequestHead{"POST", "/c", "HTTP/1.0", Fields{{"Content-Length", "9"}, {"Host", "x"}}, 64}},
      {"GET  /a\r\n\r\n", RequestHead{"GET", "/a", "", {}, 11}},
      {"GET \xff HTTP/1.1\r\n\r\n", RequestHead{"GET", "\uFFFD", "HTTP/1.1", {}, 18}},
      {"GET / HTTP/1.1\r\nHost: x\r\n", std::nullopt},  // not complete
      {"GET\r\n\r\n", std::nullopt},                      // one word
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes);
    const auto got = RemoteAPI::readHead(row.bytes);
    ASSERT_EQ(got.has_value(), row.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->method, row.want->method);
    EXPECT_EQ(got->target, row.want->target);
    EXPECT_EQ(got->version, row.want->version);
    EXPECT_EQ(got->fields, row.want->fields);
    EXPECT_EQ(got->size, row.want->size);
  }
  const auto head = RemoteAPI::readHead("GET / HTTP/1.1\r\nhost: a\r\nX: 1\r\nHOST: b\r\n\r\n");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->values("Host"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(head->values("Connection"), std::vector<std::string_view>{});
}

TEST(RemoteAPIResponse, ByteForByte) {
  const std::string fixed = "Cache-Control: no-store\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\n\r\n";
  ASSERT_EQ(RemoteAPI::fixedHeaders.size(), 79u);
  ASSERT_EQ(RemoteAPI::fixedHeaders, fixed);
  struct Case {
    int status;
    std::string type, body, expected;
  };
  const Case cases[] = {
      {200, "text/plain", "ok", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n" + fixed + "ok"},
      {401, "text/plain", "", "HTTP/1.1 401 Unauthorized\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n" + fixed},
      {404, "a", "", "HTTP/1.1 404 Not Found\r\nContent-Type: a\r\nContent-Length: 0\r\n" + fixed},
      {400, "a", "", "HTTP/1.1 400 Bad Request\r\nContent-Type: a\r\nContent-Length: 0\r\n" + fixed},
      {500, "a", "", "HTTP/1.1 500 OK\r\nContent-Type: a\r\nContent-Length: 0\r\n" + fixed},
      {7, "a", "", "HTTP/1.1 7 OK\r\nContent-Type: a\r\nContent-Length: 0\r\n" + fixed},
      {-1, "a", "", "HTTP/1.1 -1 OK\r\nContent-Type: a\r\nContent-Length: 0\r\n" + fixed},
      // Type written as given (no charset added); length in bytes, not characters.
      {200, "application/json; charset=utf-8", "\"\u00e9\u20ac\"",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 7\r\n" + fixed +
           "\"\u00e9\u20ac\""},
      {200, "", "a\0\xFF"s, "HTTP/1.1 200 OK\r\nContent-Type: \r\nContent-Length: 3\r\n" + fixed + "a\0\xFF"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(RemoteAPI::response(c.status, c.type, c.body), c.expected);
  }
}

TEST(RemoteAPIToken, AlphabetAndLength) {
  ASSERT_EQ(RemoteAPI::tokenAlphabet.size(), 31u);
  std::set<char> seen;
  std::set<std::string> tokens;
  constexpr int draws = 2000;
  for (int i = 0; i < draws; ++i) {
    std::string token = RemoteAPI::newToken();
    ASSERT_EQ(token.size(), 10u);
    for (char c : token) {
      ASSERT_NE(RemoteAPI::tokenAlphabet.find(c), std::string_view::npos) << token;
      ASSERT_TRUE((c >= 'a' && c <= 'z') || (c >= '2' && c <= '9')) << token;
      ASSERT_EQ(std::string_view("ilo01").find(c), std::string_view::npos) << token;
    }
    seen.insert(token.begin(), token.end());
    tokens.insert(token);
  }
  // 20000 draws reach every one of the 31 characters (a miss has odds below 1e-280), and 31^10
  // possible tokens make a repeat among 2000 practically impossible.
  EXPECT_EQ(seen.size(), 31u);
  EXPECT_EQ(tokens.size(), static_cast<std::size_t>(draws));
}

TEST(RemoteAPISameSecret, Cases) {
  struct Case {
    std::string a, b;
    bool expected;
  };
  const Case cases[] = {
      {"", "", false},
      {"", "a", false},
      {"a", "", false},
      {"abc", "ab", false},
      {"ab", "abc", false},
      {"k7x2mq9abc", "K7x2mq9abc", false},
      {"k7x2mq9abc", "k7x2mq9abd", false},
      {"k7x2mq9abc", "j7x2mq9abc", false},
      {"k7x2mq9abc", " k7x2mq9abc", false},
      {"k7x2mq9abc", "k7x2mq9abc ", false},
      {"a\0b"s, "a\0c"s, false},
      {"\x80", "\x00"s, false},
      {"k7x2mq9abc", "k7x2mq9abc", true},
      {"\u00e9", "\u00e9", true},
      {"\u00e9", "e\u0301", false},  // bytes, not canonical equivalence
      {"a\0b"s, "a\0b"s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.a) + " vs " + testing::PrintToString(c.b));
    EXPECT_EQ(RemoteAPI::sameSecret(c.a, c.b), c.expected);
  }
}

// Lengths below, at and around multiples of the 8-byte word the comparison works in: equal texts
// match, and a single flipped bit anywhere, the first byte and the last included, does not.
TEST(RemoteAPISameSecret, EveryByteOfLengthsAroundTheWord) {
  for (std::size_t n = 1; n <= 33; ++n) {
    std::string a(n, '\0');
    for (std::size_t i = 0; i < n; ++i) a[i] = static_cast<char>('a' + i % 26);
    const std::string same = a;  // another copy, not the same memory
    SCOPED_TRACE("length " + std::to_string(n));
    EXPECT_TRUE(RemoteAPI::sameSecret(a, same));
    EXPECT_FALSE(RemoteAPI::sameSecret(a, same + "x"));
    for (std::size_t at = 0; at < n; ++at) {
      for (const char bit : {'\x01', '\x80'}) {
        SCOPED_TRACE("byte " + std::to_string(at) + ", bit " + std::to_string(static_cast<unsigned char>(bit)));
        std::string b = a;
        b[at] = static_cast<char>(b[at] ^ bit);
        EXPECT_FALSE(RemoteAPI::sameSecret(a, b));
      }
    }
  }
}

TEST(RemoteAPICommand, Bodies) {
  using LC = LinkCommand;
  using namespace std::string_literals;
  struct Case {
    std::string body;
    std::optional<LinkCommand> expected;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"mute?app=x", std::nullopt},
      {"{\"link\":", std::nullopt},
      {"[\"mute?app=x\"]", std::nullopt},
      {"[{\"link\":\"mic\"}]", std::nullopt},
      {"\"mic\"", std::nullopt},
      {"42", std::nullopt},
      {"null", std::nullopt},
      {"{}", std::nullopt},
      {"{\"Link\":\"mic\"}", std::nullopt},
      {"{\"link\":5}", std::nullopt},
      {"{\"link\":null}", std::nullopt},
      {"{\"link\":[\"mic\"]}", std::nullopt},
      {"{\"link\":{\"host\":\"mic\"}}", std::nullopt},
      {"{\"link\":\"mute?app=a b\"}", std::nullopt},     // a space: no valid URL
      {"{\"link\":\"volume?value=%zz\"}", std::nullopt},  // a bad escape: no valid URL
      {"{\"link\":\"reboot\"}", std::nullopt},            // a URL but no command
      {"{\"link\":\"\"}", std::nullopt},
      {"{\"link\":\"mic\"} trailing", std::nullopt},
      {"{\"link\":\"mute\"}\0{\"junk"s, std::nullopt},  // a NUL byte ends no document
      {"{\"link\":\"mute\"}\0"s, std::nullopt},
      {"{\"link\":\"mute:abc?app=x\"}", std::nullopt},     // a port that is not digits: no valid URL
      {"{\"link\":\"volume:9x?value=5\"}", std::nullopt},
      {"{\"link\":\"mute:80?app=x\"}", LC::Mute{"x", true}},  // the port is ignored
      {"{\"link\":\"\xFF\"}", std::nullopt},  // not UTF-8: not JSON
      {"{\"link\":\"mic\"}", LC::Mic{std::nullopt}},
      {" \n{\"link\" : \"mute?app=x\"}\n", LC::Mute{"x", true}},
      {"{\"token\":\"abc\",\"link\":\"volume?app=com.apple.Music&value=250\",\"n\":[1]}",
       LC::SetVolume{"com.apple.Music", 200}},
      {"{\"link\":\"profile?name=Late%20night\"}", LC::Profile{"Late night"}},
      {"{\"link\":\"MUTE-ALL?value=on\"}", LC::MuteAll{true}},
      {"{\"link\":\"sleep\\u003fminutes=5\"}", LC::Sleep{5}},  // JSON escapes are undone first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(RemoteAPI::command(c.body), c.expected);
  }
}

// Whatever the link text, the body gives exactly what the link "quorel://" + text gives.
TEST(RemoteAPICommand, SameAsTheLink) {
  const char* links[] = {"toggle-mute?app=com.x", "volume?value=+5", "down?by=x", "output?app=x&device=Default",
                         "mac-output",            "quiet?value=AUTO", "sleep?minutes=-5", "mute?app=a&app=b",
                         "x-other://mic",         "//mic",            "mic#frag",         "set?volume=30"};
  for (const char* link : links) {
    SCOPED_TRACE(link);
    std::string body = std::string(R"({"link":")") + link + R"(","other":true})";
    EXPECT_EQ(RemoteAPI::command(body), LinkCommand::parse(std::string("quorel://") + link));
  }
}

}  // namespace
}  // namespace quorel
