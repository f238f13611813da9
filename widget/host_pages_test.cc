/*
 * Tests the host's answers without a socket: `ask` frames the bytes of a request and hands the
 * result to `HostPages::respond`, so framing and routing are tested together. State is given
 * through `update` rather than read from a file, and the test about refresh times puts its own
 * clock in place of the system's. Tables of rows hold the cases, with `SCOPED_TRACE` telling which
 * row failed. The two `HostCheck` tests call `isAllowedHost` and `keepsAlive` directly, without
 * any pages.
 */
#include "widget/host_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "widget/html.h"

namespace quorel {
namespace {

using Kind = StateFileError::Kind;

// The output name is what the tests look for in a page to see that it came from this state;
// another name gives a state that `update` takes as a change.
PublicState fileState(std::string output = "Desk speakers") {
  PublicState s;
  s.apps = {{"org.example.player", "Player", 40, false, true}};
  s.output = std::move(output);
  s.macVolume = 30;
  return s;
}

// The response to the bytes of one request, through `frame` as the host reads it.
std::shared_ptr<const HostResponse> ask(HostPages& pages, std::string_view bytes) {
  const Framing f = frame(bytes, 16 * 1024);
  EXPECT_EQ(f.kind, Framing::Kind::request) << bytes;
  // EXPECT does not end the function, so this return keeps `f.head` and `f.request` from being
  // dereferenced without a request. The empty response has status 200 by default, but the test has
  // already failed by then.
  if (f.kind != Framing::Kind::request) return std::make_shared<const HostResponse>();
  return pages.respond(*f.head, *f.request);
}

// The default host matches the address and port that the tests give their pages; with another port
// there, each of these requests would get 421.
std::string get(std::string_view target, std::string_view host = "127.0.0.1:8470") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) + "\r\n\r\n";
}

TEST(HostPages, Routes) {
  HostPages pages({.family = WidgetFamily::medium, .address = "127.0.0.1", .port = 8470});
  // This one change makes the version 1, which the first row expects in "/events?v=1". All rows
  // share these pages, so a later row may be answered from the cache.
  pages.update(fileState());
  // Both lists are searched in the head and the body together, so a row can name a header as well
  // as text of the page.
  struct Row {
    std::string request;
    int status;
    std::vector<std::string> contains;
    std::vector<std::string> lacks;
  };
  // "Desk speakers" marks the state given above, and the sample output name marks preview and
  // placeholder data, so a page that mixes them up is caught. The live page's refresh is matched
  // by its first digit only, because the clock is real here: 900 seconds are left, or 899 if a
  // moment has passed.
  const Row rows[] = {
      {get("/"), 200,
       {"data-family=\"medium\"", "Desk speakers", "href=\"quorel://toggle-mute?app=org.example.player\"",
        "<meta http-equiv=\"refresh\" content=\"9", "data-events=\"/events?v=1\"", "<script>"},
       {"AirPods Pro"}},
      {get("/?family=small"), 200, {"data-family=\"small\"", "Player"}, {"class=\"pill"}},
      {get("/?family=huge"), 400, {"Unknown family"}, {}},
      {get("/?family="), 200, {"data-family=\"medium\""}, {}},
      {get("/snapshot"), 200, {"Desk speakers"}, {"http-equiv=\"refresh\"", "<script"}},
      {get("/snapshot?preview=1&family=large"), 200, {"AirPods Pro", "data-family=\"large\""}, {"Desk speakers"}},
      {get("/snapshot?preview=0"), 200, {"Desk speakers"}, {}},
      {get("/snapshot?preview=maybe"), 400, {}, {}},
      {get("/placeholder?family=small"), 200, {"AirPods Pro"}, {"Desk speakers"}},
      {get("/gallery"), 200,
       {"data-family=\"small\"", "data-family=\"medium\"", "data-family=\"large\"", "AirPods Pro"},
       {"Desk speakers"}},
      {get("/favicon.ico"), 404, {"Not found"}, {}},
      {get("/events?v=1"), 200, {"Content-Type: text/event-stream\r\n", "retry: 2000\n\n"}, {"Content-Length"}},
      {"POST / HTTP/1.1\r\nHost: 127.0.0.1:8470\r\nContent-Length: 2\r\n\r\nhi", 400, {"GET and HEAD"}, {}},
      {"get / HTTP/1.1\r\nHost: 127.0.0.1:8470\r\n\r\n", 400, {}, {}},
      // Host: the address, localhost or [::1] with the port; anything else is refused.
      {get("/", "localhost:8470"), 200, {"Desk speakers"}, {}},
      {get("/", "LOCALHOST:8470"), 200, {"Desk speakers"}, {}},
      {get("/", "[::1]:8470"), 200, {"Desk speakers"}, {}},
      {get("/", "evil.example:8470"), 421, {"Quorel widget host"}, {"Desk speakers", "evil"}},
      {get("/gallery", "evil.example"), 421, {}, {"AirPods Pro"}},
      {get("/", "127.0.0.1:8471"), 421, {}, {}},
      {"GET / HTTP/1.1\r\n\r\n", 400, {"one Host header"}, {}},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:8470\r\nHost: evil.example\r\n\r\n", 400, {"one Host header"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    const auto response = ask(pages, row.request);
    // Asks for the full bytes with keep-alive for every row; a response that sets `close` still
    // writes "Connection: close".
    const std::string bytes = response->bytes(true, false);
    EXPECT_EQ(response->status, row.status);
    for (const auto& text : row.contains) EXPECT_NE(bytes.find(text), std::string::npos) << text;
    for (const auto& text : row.lacks) EXPECT_EQ(bytes.find(text), std::string::npos) << text;
    // Every answer: closed to other sites' frames and referrers, sniffing and caching.
    for (std::string_view header : {"\r\nX-Frame-Options: DENY\r\n", "\r\nReferrer-Policy: no-referrer\r\n",
                                    "\r\nX-Content-Type-Options: nosniff\r\n", "\r\nCache-Control: no-store\r\n",
                                    "; frame-ancestors 'none'\r\n", "\r\nContent-Security-Policy: default-src 'none'"}) {
      // The CR LF in front makes sure that a header starts its own line and is not just part of
      // another value.
      EXPECT_NE(bytes.find(header), std::string::npos) << header;
    }
  }
  // The live page's policy allows its script and its stream, nothing else.
  const std::string page = ask(pages, get("/"))->head;
  // The "; " after the policy shows that the directives added by `hostSecurityHeaders` follow it.
  EXPECT_NE(page.find("Content-Security-Policy: " + pagePolicy(true) + "; "), std::string::npos);
  // A HEAD request is answered with the head alone, announcing the page's length.
  const auto head = ask(pages, "HEAD /gallery HTTP/1.1\r\nHost: 127.0.0.1:8470\r\n\r\n");
  // `respond` gives HEAD the same response as GET; the body is left out only here, by the second
  // argument of `bytes`.
  EXPECT_EQ(head->bytes(false, true), head->head + "Connection: close\r\n\r\n");
  EXPECT_NE(head->head.find("Content-Length: " + std::to_string(head->body.size()) + "\r\n"), std::string::npos);
}

// Pages are rendered once per state and served from memory until the state changes.
TEST(HostPages, RenderedOncePerState) {
  HostPages pages({.address = "127.0.0.1", .port = 8470});
  EXPECT_EQ(pages.version(), 0u);
  EXPECT_TRUE(pages.update(fileState("First")));
  const auto first = ask(pages, get("/snapshot"));
  // This compares the shared pointers, not the text, so an equal page rendered a second time would
  // fail.
  EXPECT_EQ(ask(pages, get("/snapshot")), first);  // the same bytes, not rendered again
  EXPECT_FALSE(pages.update(fileState("First")));  // the same state: nothing changes
  EXPECT_EQ(ask(pages, get("/snapshot")), first);
  EXPECT_TRUE(pages.update(fileState("Second")));
  EXPECT_EQ(pages.version(), 2u);
  const auto second = ask(pages, get("/snapshot"));
  // `first` is still held, so its memory cannot have been reused and a different pointer means a
  // new response.
  EXPECT_NE(second, first);
  EXPECT_NE(second->body.find("Second"), std::string::npos);
  // Two of the three updates changed the state, so the version is 2; the repeated "First" did not
  // count.
  EXPECT_NE(ask(pages, get("/"))->body.find("data-events=\"/events?v=2\""), std::string::npos);
  EXPECT_EQ(pages.eventMessage(), "data: 2\n\n");
}

// What each reading of the state file shows: the state, no state, or (when it cannot be read)
// 503 with the reason on the routes that need it.
TEST(HostPages, StateReadings) {
  // `shows` is looked for in the live page; the snapshot is checked by its status alone.
  struct Row {
    HostPages::Reading reading;
    int timeline;
    int snapshot;
    std::string shows;
  };
  // Missing and unusable files both give a normal page with the invitation to open the app; only
  // an unreadable one gives 503. Its apostrophe is expected in escaped form, since the message
  // goes into HTML.
  const Row rows[] = {
      {fileState(), 200, 200, "Desk speakers"},
      {std::unexpected(StateFileError{Kind::missing, "No such file or directory"}), 200, 200,
       "Open Quorel to see your mix here."},
      {std::unexpected(StateFileError{Kind::unusable, "larger than 1 MiB"}), 200, 200, "Open Quorel to see your mix here."},
      {std::unexpected(StateFileError{Kind::unreadable, "Too many open files"}), 503, 503,
       "Quorel cannot read the mixer&#39;s state (state.json): Too many open files."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shows);
    // New pages for each row, so that no reading or cached page carries over from the row before.
    HostPages pages({.address = "127.0.0.1", .port = 8470});
    pages.update(row.reading);
    const auto timeline = ask(pages, get("/"));
    EXPECT_EQ(timeline->status, row.timeline);
    EXPECT_NE(timeline->body.find(row.shows), std::string::npos) << timeline->body;
    EXPECT_EQ(ask(pages, get("/snapshot"))->status, row.snapshot);
    // The routes that never read the file are served whatever it is.
    EXPECT_EQ(ask(pages, get("/snapshot?preview=1"))->status, 200);
    EXPECT_EQ(ask(pages, get("/placeholder"))->status, 200);
    EXPECT_EQ(ask(pages, get("/gallery"))->status, 200);
    // The header and the page's own refresh must agree: both come from `retryAfter`, 5 seconds.
    if (row.timeline == 503) {
      EXPECT_NE(timeline->head.find("\r\nRetry-After: 5\r\n"), std::string::npos);
      EXPECT_NE(timeline->body.find("<meta http-equiv=\"refresh\" content=\"5\">"), std::string::npos);
    }
  }
}

// The page's refresh is the time left until the timeline's reload, in whole seconds rounded up;
// once the timeline has expired, the provider is asked for a new one.
TEST(HostPages, RefreshFollowsTheReloadTime) {
  const TimePoint t0 = TimePoint{} + std::chrono::hours(500'000);
  TimePoint now = t0;
  // The clock reads `now` by reference, so assigning to it moves time for the pages; it is
  // declared before them so that it outlives them. `update` is never called, so the reading stays
  // the initial "missing".
  HostPages pages({.address = "127.0.0.1", .port = 8470, .clock = [&] { return now; }});
  struct Row {
    std::chrono::milliseconds at;
    std::string refresh;
  };
  // The order of the rows matters, as the timeline is kept between them. It reloads after 900
  // seconds: at 0.8 s there are 899.2 left, rounded up to 900; at 1 s exactly 899. At 900 s it has
  // expired, so a new one runs to 1800 and shows 900 again, and at 1799 s one second is left.
  for (const Row& row : {Row{std::chrono::milliseconds(0), "900"}, Row{std::chrono::milliseconds(800), "900"},
                         Row{std::chrono::milliseconds(1000), "899"}, Row{std::chrono::seconds(899), "1"},
                         Row{std::chrono::seconds(900), "900"}, Row{std::chrono::seconds(1799), "1"}}) {
    SCOPED_TRACE(row.refresh);
    now = t0 + row.at;
    const std::string body = ask(pages, get("/"))->body;
    EXPECT_NE(body.find("<meta http-equiv=\"refresh\" content=\"" + row.refresh + "\">"), std::string::npos);
    EXPECT_NE(body.find("Open Quorel to see your mix here."), std::string::npos);
  }
}

TEST(HostCheck, AllowedHosts) {
  struct Row {
    std::string_view host;
    std::string_view address;
    std::uint16_t port;
    bool allowed;
  };
  const Row rows[] = {
      {"127.0.0.1:8470", "127.0.0.1", 8470, true},
      {"localhost:8470", "127.0.0.1", 8470, true},
      {"LocalHost:8470", "127.0.0.1", 8470, true},
      {"[::1]:8470", "127.0.0.1", 8470, true},
      {"[::1]:8470", "::1", 8470, true},
      {"[0:0::1]:8470", "::1", 8470, true},
      {"localhost", "127.0.0.1", 80, true},  // the default port may be left out
      {"localhost", "127.0.0.1", 8470, false},
      {"127.0.0.1:8471", "127.0.0.1", 8470, false},
      {"127.0.0.2:8470", "127.0.0.1", 8470, false},
      {"evil.example:8470", "127.0.0.1", 8470, false},  // DNS rebinding
      {"localhost.evil.example:8470", "127.0.0.1", 8470, false},
      {"127.0.0.1.:8470", "127.0.0.1", 8470, false},
      {"127.0.0.1:08470", "127.0.0.1", 8470, true},
      {"127.0.0.1:", "127.0.0.1", 8470, false},
      {"127.0.0.1:84700", "127.0.0.1", 8470, false},
      {"::1:8470", "::1", 8470, false},  // IPv6 needs brackets
      {"[::1", "::1", 8470, false},
      {"", "127.0.0.1", 8470, false},
      // Listening everywhere: any address, still no other name.
      {"192.168.1.20:8470", "0.0.0.0", 8470, true},
      {"[fe80::1]:8470", "::", 8470, true},
      {"evil.example:8470", "0.0.0.0", 8470, false},
      {"192.168.1.20:8470", "192.168.1.20", 8470, true},
      {"192.168.1.21:8470", "192.168.1.20", 8470, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.host) + " on " + std::string(row.address));
    EXPECT_EQ(isAllowedHost(row.host, row.address, row.port), row.allowed);
  }
}

TEST(HostCheck, KeepAlive) {
  struct Row {
    std::string_view bytes;
    bool keepAlive;
  };
  // The heads need no Host header, since only the version and the Connection header count here.
  // The third row checks that a token is found after a comma and in any letter case; the last has
  // no version at all and so ends the connection.
  const Row rows[] = {
      {"GET / HTTP/1.1\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nconnection: Keep-Alive, CLOSE\r\n\r\n", false},
      {"GET / HTTP/1.0\r\n\r\n", false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
      {"GET /\r\n\r\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes);
    // The result of `readHead` is dereferenced unchecked, so each row must be a head that it can
    // parse.
    EXPECT_EQ(keepsAlive(*RemoteAPI::readHead(row.bytes)), row.keepAlive);
  }
}

}  // namespace
}  // namespace quorel
