/*
 * Runs the routes without a socket or a mixer: a fixture supplies hooks with canned documents and
 * an executor that records what it was asked to do. The tests change the fixture's token or its
 * `known` flag and then look at the reply and at the recorded commands. Between them they cover
 * the order of the checks, the shape of a failed command's answer, a token that changes while the
 * routes are in use, and the parsing of the header.
 */
#include "mixer/remote/routes.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/json/json.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;

// The hooks capture `this`, so a fixture must stay where it was built: the hooks of a copy would
// still read and write the original's members.
struct Fixture {
  std::string token = "k7m3p9qrst";
  std::vector<std::string> executed;
  bool known = true;
  RemoteRoutes routes{{
      .token = [this] { return token; },
      .state = [] { return std::string(R"({"apps":[]})"); },
      .status = [] { return std::string(R"({"connected":true})"); },
      .execute =
          [this](const LinkCommand& c) {
            // Recorded before the outcome is chosen, so a command that ends in "unknown
            // application" counts as executed as well.
            executed.push_back(c.url());
            return CommandOutcome{known, known ? "Alpha: muted" : "unknown application: x"};
          },
  }};
};

Request request(std::string method, std::string path, std::string body = "") {
  return {.method = std::move(method), .path = std::move(path), .query = {}, .body = std::move(body)};
}

TEST(RemoteRoutes, EveryRouteWithAndWithoutTheToken) {
  Fixture f;
  struct Case {
    std::string name;
    Request request;
    std::optional<std::string_view> bearer;
    int status;
    std::string type;
    std::string bodyStart;
    // How many commands the row may hand to the executor. The wrong token row sends a valid
    // command and expects 0, which shows that the refusal comes before the executor is reached.
    std::size_t executed;
  };
  const std::string_view good = "k7m3p9qrst";
  // The wrong tokens are near misses, one differing only in the case of its last letter and one
  // lacking that letter, so a comparison that ignores case or accepts a prefix would fail here.
  // "Other path, no token" expects 401 where the same path with the token gives 404, which pins
  // the token check ahead of the path.
  const Case cases[] = {
      {"help", request("GET", "/"), good, 200, "text/plain; charset=utf-8", "Quorel remote control.", 0},
      {"state", request("GET", "/state"), good, 200, "application/json", R"({"apps":[]})", 0},
      {"command", request("POST", "/command", R"({"link":"mute?app=a"})"), good, 200, "application/json",
       R"({"command":"mute")", 1},
      {"no command", request("POST", "/command", R"({"link":"reboot"})"), good, 400, "application/json",
       R"({"error":"the body gives no command)", 0},
      {"garbage body", request("POST", "/command", "\xff\xfe"), good, 400, "application/json", R"({"error":)", 0},
      {"GET /command", request("GET", "/command"), good, 400, "text/plain; charset=utf-8", "POST /command only", 0},
      {"POST /state", request("POST", "/state"), good, 400, "text/plain; charset=utf-8", "GET /state only", 0},
      {"status", request("GET", "/status"), good, 200, "application/json", R"({"connected":true})", 0},
      {"POST /status", request("POST", "/status"), good, 400, "text/plain; charset=utf-8", "GET /status only", 0},
      {"status, no token", request("GET", "/status"), std::nullopt, 401, "text/plain; charset=utf-8", "Unauthorized", 0},
      {"other path", request("GET", "/admin"), good, 404, "text/plain; charset=utf-8", "Not found: /admin", 0},
      {"no token", request("GET", "/state"), std::nullopt, 401, "text/plain; charset=utf-8", "Unauthorized", 0},
      {"wrong token", request("POST", "/command", R"({"link":"mute?app=a"})"), "k7m3p9qrsT", 401,
       "text/plain; charset=utf-8", "Unauthorized", 0},
      {"prefix of the token", request("GET", "/state"), "k7m3p9qrs", 401, "text/plain; charset=utf-8", "Unauthorized", 0},
      {"other path, no token", request("GET", "/admin"), std::nullopt, 401, "text/plain; charset=utf-8", "Unauthorized", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one fixture; without this the command of an earlier row would be counted
    // again in the later ones.
    f.executed.clear();
    const RemoteReply reply = f.routes.answer(c.request, c.bearer);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.type, c.type);
    // Only the beginning is compared, so the rest of a message can change freely. A body shorter
    // than `bodyStart` gives a shorter substring and fails the comparison.
    EXPECT_EQ(reply.body.substr(0, c.bodyStart.size()), c.bodyStart) << reply.body;
    EXPECT_EQ(f.executed.size(), c.executed);
  }
}

TEST(RemoteRoutes, ACommandThatChangesNothingIs400WithTheReason) {
  Fixture f;
  f.known = false;
  const RemoteReply reply = f.routes.answer(request("POST", "/command", R"({"link":"mute?app=x"})"), "k7m3p9qrst");
  EXPECT_EQ(reply.status, 400);
  auto body = json::parse(reply.body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["error"], "unknown application: x");
  // The outer "command" holds the command object and the inner one its name. On success that
  // object is the whole body, which is why the table above expects it to start with
  // {"command":"mute".
  EXPECT_EQ((*body)["command"]["command"], "mute");
}

TEST(RemoteRoutes, ARotatedTokenIsRefusedAtOnceAndAnEmptyOneLetsNothingIn) {
  Fixture f;
  EXPECT_TRUE(f.routes.authorised("k7m3p9qrst"));
  // The same `routes` object is used throughout, so this fails if the token is ever remembered
  // from construction or from an earlier check.
  f.token = "abcdefghjk";
  EXPECT_FALSE(f.routes.authorised("k7m3p9qrst"));
  EXPECT_TRUE(f.routes.authorised("abcdefghjk"));
  f.token = "";
  // An empty bearer equals the empty token, yet it must not match: an unset token shuts everyone
  // out instead of letting everyone in.
  EXPECT_FALSE(f.routes.authorised(""));
  EXPECT_EQ(f.routes.answer(request("GET", "/state"), "").status, 401);
}

TEST(RemoteRoutes, BearerToken) {
  struct Case {
    std::string_view header;
    std::optional<std::string_view> token;
  };
  // "BEARER   abc  " covers the scheme in capitals, several separating spaces and trailing ones,
  // all dropped to leave "abc".
  const Case cases[] = {
      {"Bearer abc", "abc"}, {"bearer abc", "abc"}, {"BEARER   abc  ", "abc"}, {"Bearer", std::nullopt},
      {"Bearer ", std::nullopt}, {"Bearerabc", std::nullopt}, {"Basic YWJj", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.header));
    EXPECT_EQ(RemoteRoutes::bearerToken(c.header), c.token);
  }
}

}  // namespace
}  // namespace quorel
