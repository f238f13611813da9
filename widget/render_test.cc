#include <gtest/gtest.h>

#include <string>

#include "core/text/text.h"
#include "widget/html.h"
#include "widget/terminal.h"
#include "widget/view.h"

namespace quorel {
namespace {

std::size_t count(const std::string& haystack, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

PublicState hostileState() {
  PublicState s;
  s.apps = {{"com.x", "<img src=x onerror=alert(1)>", 130, true, true},
            {"a\"onclick=\"x", "Tab\x1b[2J\x07", 0, false, true},
            {"org.y", "Y", 250, false, false}};
  s.output = "\"Desk\" & 'Co' </div>";
  s.macVolume = 50;
  s.profiles = {"Desk", "Late \"night\" <b>"};
  s.activeProfile = "Desk";
  return s;
}

TEST(HTMLRenderer, PageIsSelfContainedAndEscaped) {
  for (WidgetFamily family : MixerWidget::supportedFamilies) {
    SCOPED_TRACE(std::string(familyName(family)));
    const std::string page = renderHTML(MixerWidgetView{family, Entry{TimePoint{}, hostileState()}});
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_EQ(page.find("onclick=\""), std::string::npos);
    EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
    EXPECT_NE(page.find("&quot;Desk&quot; &amp; &#39;Co&#39; &lt;/div&gt;"), std::string::npos);
    // Nothing is loaded from anywhere: the only URLs are the widget's own links.
    EXPECT_EQ(count(page, "://"), count(page, "quorel://"));
    EXPECT_EQ(page.find("src=\""), std::string::npos);
    EXPECT_EQ(page.find("url("), std::string::npos);
    EXPECT_NE(page.find("Content-Security-Policy\" content=\"default-src 'none'"), std::string::npos);
    EXPECT_EQ(page.find("http-equiv=\"refresh\""), std::string::npos);
    // Every row links; the id with quotes is percent-encoded in its URL.
    EXPECT_EQ(count(page, "href=\"quorel://toggle-mute"), family == WidgetFamily::small ? 2u : 3u);
    EXPECT_NE(page.find("href=\"quorel://toggle-mute?app=a%22onclick=%22x\""), std::string::npos);
  }
}

TEST(HTMLRenderer, SizesBarsAndPills) {
  struct Row {
    WidgetFamily family;
    std::string box;
    std::size_t bars;
    std::size_t pills;
  };
  const Row rows[] = {{WidgetFamily::small, "width:170px;height:170px;padding:16px", 2, 0},
                      {WidgetFamily::medium, "width:364px;height:170px;padding:16px", 3, 4},
                      {WidgetFamily::large, "width:364px;height:382px;padding:16px", 3, 4}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(familyName(row.family)));
    const std::string page = renderHTML(MixerWidgetView{row.family, Entry{TimePoint{}, hostileState()}});
    EXPECT_NE(page.find(row.box), std::string::npos);
    EXPECT_EQ(count(page, "class=\"bar\""), row.bars);
    EXPECT_EQ(count(page, "class=\"pill "), row.pills);
  }
  const std::string page = renderHTML(MixerWidgetView{WidgetFamily::large, Entry{TimePoint{}, hostileState()}});
  const std::string three = "linear-gradient(to right,rgb(55% 36% 97% / 1),rgb(93% 28% 60% / 1),rgb(98% 45% 9% / 1))";
  EXPECT_NE(page.find("width:max(6px,65%);background-image:" + three + ";opacity:0.3"), std::string::npos);
  EXPECT_NE(page.find("width:max(6px,0%);background-image:linear-gradient(to right,rgb(55% 36% 97% / 1),"
                      "rgb(93% 28% 60% / 1));opacity:1"),
            std::string::npos);
  EXPECT_NE(page.find("width:max(6px,100%);background-image:" + three + ";opacity:1"), std::string::npos);
  EXPECT_NE(page.find("href=\"quorel://profile?name=Late%20%22night%22%20%3Cb%3E\""), std::string::npos);
  EXPECT_NE(page.find(">💾 Late &quot;night&quot; &lt;b&gt;</a>"), std::string::npos);
  EXPECT_NE(page.find("font-size:15px;font-weight:900;background-image:linear-gradient"), std::string::npos);
}

TEST(HTMLRenderer, GalleryAndRefresh) {
  const MixerWidgetView views[] = {{WidgetFamily::small, Entry{TimePoint{}, sample()}},
                                   {WidgetFamily::medium, Entry{TimePoint{}, sample()}},
                                   {WidgetFamily::large, Entry{TimePoint{}, std::nullopt}}};
  const std::string page = renderHTML(views, {.title = "A <title>", .refreshSeconds = 900, .captions = true});
  EXPECT_EQ(count(page, "class=\"w\""), 3u);
  EXPECT_LT(page.find("data-family=\"small\""), page.find("data-family=\"medium\""));
  EXPECT_LT(page.find("data-family=\"medium\""), page.find("data-family=\"large\""));
  EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"900\">"), std::string::npos);
  EXPECT_NE(page.find("<title>A &lt;title&gt;</title>"), std::string::npos);
  EXPECT_NE(page.find("Open Quorel to see your mix here."), std::string::npos);
}

TEST(TextRenderer, PlainSample) {
  const std::string got = renderText(MixerWidgetView{WidgetFamily::small, Entry{TimePoint{}, sample()}});
  EXPECT_EQ(got,
            "╭──────────────────────────╮\n"
            "│ quorel               64% │\n"
            "│ AirPods Pro              │\n"
            "│ Music                72% │\n"
            "│ ████████▋░░░░░░░░░░░░░░░ │\n"
            "│ Chrome              100% │\n"
            "│ ████████████░░░░░░░░░░░░ │\n"
            "╰──────────────────────────╯\n");
  const std::string none = renderText(MixerWidgetView{WidgetFamily::small, Entry{}});
  EXPECT_EQ(none,
            "╭──────────────────────────╮\n"
            "│            🎧            │\n"
            "│ Open Quorel to see your  │\n"
            "│        mix here.         │\n"
            "╰──────────────────────────╯\n");
}

TEST(TextRenderer, TerminalLinksAndControlCharacters) {
  const MixerWidgetView view{WidgetFamily::large, Entry{TimePoint{}, hostileState()}};
  const std::string plain = renderText(view);
  const std::string terminal = renderText(view, {.terminal = true});
  for (const std::string& out : {plain, terminal}) {
    EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(out.find('\x07'), std::string::npos);
    EXPECT_NE(out.find("Tab\uFFFD[2J\uFFFD"), std::string::npos);
  }
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  for (std::string_view url : {"quorel://toggle-mute?app=com.x", "quorel://toggle-mute?app=a%22onclick=%22x",
                               "quorel://toggle-mute?app=org.y", "quorel://mic",
                               "quorel://sleep?minutes=30", "quorel://quiet?value=on",
                               "quorel://profile?name=Late%20%22night%22%20%3Cb%3E"}) {
    SCOPED_TRACE(url);
    EXPECT_NE(terminal.find("\x1b]8;;" + std::string(url) + "\x1b\\"), std::string::npos);
  }
  // Closed at the end of each line: two lines per row, one per pill.
  EXPECT_EQ(count(terminal, "\x1b]8;;\x1b\\"), 3u * 2 + 4);
  // Each line of the frame is as wide as the frame.
  std::size_t lines = 0;
  for (std::size_t start = 0, end; (end = plain.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
    EXPECT_EQ(text::terminalWidth(plain.substr(start, end - start)), textColumns(WidgetFamily::large) + 4);
  }
  EXPECT_GT(lines, 8u);
}

}  // namespace
}  // namespace quorel
