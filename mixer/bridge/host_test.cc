/*
 * Drives a BridgeHost from both sides, with payloads as from the browser and lines as from the
 * mixer, and checks what comes out. A browser payload must turn into a request line that
 * ControlProtocol can read back, and the same line must then serve as the host's hello. A mixer
 * line yields a frame for the browser, a message, or neither. The last test covers the static
 * fitting step, which shrinks a report to a byte limit.
 */
#include "mixer/bridge/host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/json/json.h"

namespace quorel {
namespace {

TEST(BridgeHost, ATabReportBecomesTheLatestAndItsBridgeRequest) {
  BridgeHost host("firefox");
  EXPECT_FALSE(host.hasReport());
  EXPECT_EQ(host.hello(), R"({"bridge":{"browser":"firefox"}})");
  auto line = host.fromBrowser(R"({"type":"tabs","tabs":[{"id":7,"audible":true}]})");
  ASSERT_TRUE(line.has_value()) << line.error();
  auto request = ControlProtocol::read(*line);
  ASSERT_TRUE(request.has_value());
  const auto& bridge = std::get<ControlProtocol::BridgeRequest>(*request);
  EXPECT_EQ(bridge.browser, "firefox");
  ASSERT_TRUE(bridge.report.has_value());
  ASSERT_EQ(bridge.report->tabs.size(), 1u);
  EXPECT_TRUE(bridge.report->tabs[0].audible);
  EXPECT_EQ(host.hello(), *line);  // a new mixer gets the latest report first
}

TEST(BridgeHost, PayloadsThatAreNoReportChangeNothing) {
  using namespace std::literals;
  BridgeHost host("firefox");
  ASSERT_TRUE(host.fromBrowser(R"({"type":"tabs","tabs":[{"id":1}]})").has_value());
  const std::string before = host.hello();
  // The cases run from no JSON at all to a tab without an id and one whose id is a string. The
  // last needs the sv suffix: it keeps the bytes after the embedded NUL, while a view made from a
  // plain literal would end at the NUL and leave well-formed JSON.
  const std::string_view bad[] = {"", "not json", "[1]", R"({"type":"tabs"})", R"({"type":"tabs","tabs":[{"title":"x"}]})",
                                  R"({"type":"tabs","tabs":[{"id":"7"}]})", "{\"type\":\"tabs\",\"tabs\":[]}\0x"sv};
  for (std::string_view payload : bad) {
    SCOPED_TRACE(std::string(payload));
    EXPECT_FALSE(host.fromBrowser(payload).has_value());
    EXPECT_EQ(host.hello(), before);
  }
}

TEST(BridgeHost, LinesFromTheMixer) {
  BridgeHost host("firefox");
  auto push = host.fromMixer(R"({"tabCommand":{"type":"set","tabId":7,"volume":150}})");
  ASSERT_TRUE(push.frame.has_value());
  const std::string payload = R"({"type":"set","tabId":7,"volume":150})";
  std::uint32_t length = 0;
  // The frame starts with a four-byte length in the machine's own byte order, counting the payload
  // but not itself.
  std::memcpy(&length, push.frame->data(), 4);
  EXPECT_EQ(length, payload.size());
  EXPECT_EQ(push.frame->substr(4), payload);
  EXPECT_FALSE(push.message.has_value());

  EXPECT_FALSE(host.fromMixer(R"({"ok":true,"browser":"firefox"})").frame.has_value());
  EXPECT_FALSE(host.fromMixer(R"({"ok":true,"browser":"firefox"})").message.has_value());
  EXPECT_EQ(host.fromMixer(R"({"ok":false,"error":"x"})").message, "the mixer refused a report: x");
  EXPECT_EQ(host.fromMixer("garbage").message, "the mixer sent a line that is not a JSON object; ignored");
}

TEST(BridgeHost, FittedCutsTextsThenDropsSilentTabsFirst) {
  TabReport report{"tabs", {}};
  for (int i = 0; i < 40; ++i) {
    BrowserTab tab;
    tab.id = i;
    tab.title = std::string(1000, 'a');
    tab.url = "https://x/";
    tab.audible = i % 4 == 0;
    report.tabs.push_back(tab);
  }
  // 257 bytes in all: 255 letters and one two-byte character. The expected title loses the whole
  // character, as half of it would be invalid UTF-8.
  report.tabs[0].title = std::string(255, 'a') + "\xC3\xA9";  // a character across the cut
  std::size_t dropped = 0;
  const TabReport kept = BridgeHost::fitted(report, "firefox", 4096, dropped);
  EXPECT_EQ(kept.tabs[0].title, std::string(255, 'a'));
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(kept.tabs.size() + dropped, report.tabs.size());
  EXPECT_LE(ControlProtocol::bridgeRequest({"firefox", kept}).size(), 4096u);
  // The ten audible tabs fit in 4 KiB once cut: only silent ones went, from the end.
  EXPECT_EQ(std::count_if(kept.tabs.begin(), kept.tabs.end(), [](const BrowserTab& t) { return t.audible; }), 10);
  for (std::size_t i = 0; i < kept.tabs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LE(kept.tabs[i].title.size(), BridgeHost::maxTitleBytes);
    if (i > 0) {
      EXPECT_LT(kept.tabs[i - 1].id, kept.tabs[i].id);
    }
  }
  // After the last silent tab kept, ids divisible by four must appear once and the others not at
  // all. That pins down the order of dropping, which the counts above leave open.
  const BrowserTab& lastSilent = *std::find_if(kept.tabs.rbegin(), kept.tabs.rend(), [](const BrowserTab& t) { return !t.audible; });
  for (std::int64_t id = lastSilent.id + 1; id < 40; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(std::count_if(kept.tabs.begin(), kept.tabs.end(), [&](const BrowserTab& t) { return t.id == id; }), id % 4 == 0 ? 1 : 0);
  }
}

}  // namespace
}  // namespace quorel
