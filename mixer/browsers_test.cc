/*
 * Runs Browsers by itself, with plain connection numbers and no sockets. The tests follow an
 * entry's life: attaching settles its name, reports replace its tabs, and detaching removes both.
 * Lookups are then checked against a table of ids and browser names, with the exact error texts,
 * and the status is checked in its JSON form.
 */
#include "mixer/browsers.h"

#include <gtest/gtest.h>

#include "core/json/json.h"

namespace quorel {
namespace {

BrowserTab tab(std::int64_t id, bool audible = true) {
  BrowserTab tab;
  tab.id = id;
  tab.title = "T" + std::to_string(id);
  tab.url = "https://www.example.com/";
  tab.audible = audible;
  return tab;
}

TEST(Browsers, NamesAreUniquePerConnectionAndKeptByIt) {
  Browsers b;
  EXPECT_EQ(b.attach(4, "firefox"), "firefox");
  EXPECT_EQ(b.attach(9, "Firefox"), "Firefox 2");  // names compare in any case
  // "Firefox 2" already blocks "firefox 2", because the numbered names are compared without case
  // as well.
  EXPECT_EQ(b.attach(11, "firefox"), "firefox 3");
  EXPECT_EQ(b.attach(4, "chrome"), "firefox");      // a known connection keeps its name
  EXPECT_TRUE(b.detach(4));
  EXPECT_FALSE(b.detach(4));
  EXPECT_EQ(b.attach(12, "firefox"), "firefox");  // free again
}

TEST(Browsers, TheLatestReportReplacesTheTabsAndDetachForgetsThem) {
  Browsers b;
  EXPECT_FALSE(b.report(4, {"tabs", {tab(1)}}));  // not attached: nothing kept
  b.attach(4, "firefox");
  ASSERT_TRUE(b.report(4, {"tabs", {tab(1), tab(2)}}));
  // A type other than "tabs" still replaces the list: tabs 1 and 2 are gone afterwards.
  ASSERT_TRUE(b.report(4, {"update", {tab(3)}}));
  ASSERT_EQ(b.list().size(), 1u);
  ASSERT_EQ(b.list()[0].tabs.size(), 1u);
  EXPECT_EQ(b.list()[0].tabs[0].id, 3);
  ASSERT_TRUE(b.detach(4));
  EXPECT_FALSE(b.find(3, std::nullopt).has_value());
}

TEST(Browsers, FindNamesTheBrowserOrSaysWhatIsWrong) {
  Browsers b;
  EXPECT_EQ(b.find(7, std::nullopt).error(), "unknown tab: 7 (no browser is connected)");
  b.attach(4, "firefox");
  b.attach(9, "chrome");
  ASSERT_TRUE(b.report(4, {"tabs", {tab(7), tab(8)}}));
  ASSERT_TRUE(b.report(9, {"tabs", {tab(8)}}));
  struct Case {
    std::int64_t id;
    std::optional<std::string> browser;
    std::optional<ControlServer::ConnectionId> connection;  // nothing: the error below
    std::string error;
  };
  // Tab 8 is open in both browsers, so it is found only with a name; tab 7 is in firefox alone and
  // needs none. The last two rows differ in what is unknown: chrome is connected but lacks tab 7,
  // opera is not connected.
  const Case cases[] = {
      {7, std::nullopt, 4, ""},
      {8, "CHROME", 9, ""},
      {8, std::nullopt, std::nullopt, "tab 8 is open in firefox, chrome: name the browser"},
      {9, std::nullopt, std::nullopt, "unknown tab: 9 (no browser lists it)"},
      {7, "chrome", std::nullopt, "unknown tab: 7 (chrome does not list it)"},
      {7, "opera", std::nullopt, "unknown browser: opera (connected: firefox, chrome)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("tab " + std::to_string(c.id) + " in " + c.browser.value_or("any browser"));
    auto found = b.find(c.id, c.browser);
    if (c.connection) {
      ASSERT_TRUE(found.has_value()) << found.error();
      EXPECT_EQ(found->connection, *c.connection);
      EXPECT_EQ(found->tab.id, c.id);
    } else {
      ASSERT_FALSE(found.has_value());
      EXPECT_EQ(found.error(), c.error);
    }
  }
}

TEST(Browsers, StatusListsOnlyAudibleTabs) {
  Browsers b;
  b.attach(4, "firefox");
  ASSERT_TRUE(b.report(4, {"tabs", {tab(1), tab(2, false)}}));
  const json::Value s = json::toValue(b.status());
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0]["browser"], "firefox");
  EXPECT_EQ(s[0]["tabCount"], 2);
  ASSERT_EQ(s[0]["tabs"].size(), 1u);
  EXPECT_EQ(s[0]["tabs"][0]["id"], 1);
  EXPECT_EQ(s[0]["tabs"][0]["site"], "example.com");
}

}  // namespace
}  // namespace quorel
