/*
 * Checks the manifest text, the Linux manifest locations and the extension identifier check of
 * NativeHosts. One test compares a whole manifest byte for byte; others parse the output back
 * through the shared helper, so they judge keys and values apart from layout. Environment values
 * go in as plain arguments, so the location tests neither read the real environment nor need the
 * folders to exist. The tests share no state and can run in any order.
 */
#include "core/browser/native_hosts.h"

#include <gtest/gtest.h>

#include "core/json/json.h"

namespace quorel {
namespace {

using Texts = std::vector<std::string>;

// The manifest's keys in the order written, and its decoded value.
struct Decoded {
  Texts keys;
  json::Value value;
};

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
// After a parse failure the test is already marked failed, and the caller goes on with an empty
// result.
Decoded decoded(const std::string& bytes) {
  auto value = json::parse(bytes);
  EXPECT_TRUE(value) << bytes;
  if (!value) return {};
  Decoded d{{}, *value};
  for (auto it = value->begin(); it != value->end(); ++it) d.keys.push_back(it.key());
  return d;
}

TEST(NativeHostsManifest, ExactBytes) {
  // In the expected literal, `\\/` stands for the two output bytes `\/`. The text ends at the
  // closing brace, so an added trailing newline would fail here. "abc" is accepted because
  // `manifest` does not check identifiers.
  EXPECT_EQ(NativeHosts::manifest("/opt/quorel/bridge", {"abc"}),
            "{\n"
            "  \"allowed_origins\": [\n"
            "    \"chrome-extension:\\/\\/abc\\/\"\n"
            "  ],\n"
            "  \"description\": \"Lets Quorel show and change the volume of browser tabs\",\n"
            "  \"name\": \"app.quorel.bridge\",\n"
            "  \"path\": \"\\/opt\\/quorel\\/bridge\",\n"
            "  \"type\": \"stdio\"\n"
            "}");
}

TEST(NativeHostsManifest, ChromiumDialectDecodesToFiveKeysWithOriginsAndPathUnchanged) {
  struct Row {
    const char* name;
    std::string path;
    Texts ids;
    Texts origins;
  };
  // The third path needs JSON escapes for its quotes and backslash, the fourth for its tab, while
  // its two-byte UTF-8 letter must survive decoding. Repeated identifiers must stay repeated.
  const Row rows[] = {
      {"no identifiers", "/usr/bin/quorel-bridge", {}, {}},
      {"two identifiers in order, duplicates kept", "/usr/bin/quorel-bridge", {"pqr", "abc", "pqr"},
       {"chrome-extension://pqr/", "chrome-extension://abc/", "chrome-extension://pqr/"}},
      {"path with spaces, quotes and a backslash", "/home/ada/My Apps/\"q\"\\bridge", {"x"}, {"chrome-extension://x/"}},
      {"path with non-ASCII and a control character", "/opt/Qu\xC3\xB6rel/\tbridge", {}, {}},
      {"relative path as given", "bridge", {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string bytes = NativeHosts::manifest(row.path, row.ids);
    ASSERT_FALSE(bytes.empty());
    // Looks at the byte before each slash. Reading `at - 1` stays in range because the text begins
    // with "{", so no slash can be at index 0.
    for (std::size_t at = bytes.find('/'); at != std::string::npos; at = bytes.find('/', at + 1)) {
      ASSERT_EQ(bytes[at - 1], '\\') << "unescaped / at byte " << at;
    }
    auto d = decoded(bytes);
    EXPECT_EQ(d.keys, (Texts{"allowed_origins", "description", "name", "path", "type"}));
    EXPECT_EQ(d.value["allowed_origins"].get<Texts>(), row.origins);
    EXPECT_EQ(d.value["path"], row.path);
    EXPECT_EQ(d.value["name"], "app.quorel.bridge");
    EXPECT_EQ(d.value["type"], "stdio");
  }
}

TEST(NativeHostsManifest, FirefoxDialectAllowsTheBuildsAddOn) {
  auto d = decoded(NativeHosts::firefoxManifest("/opt/quorel/bridge"));
  EXPECT_EQ(d.keys, (Texts{"allowed_extensions", "description", "name", "path", "type"}));
  EXPECT_EQ(d.value["allowed_extensions"].get<Texts>(), Texts{std::string(NativeHosts::firefoxID)});
  EXPECT_EQ(d.value["path"], "/opt/quorel/bridge");
  // The comparison with `firefoxID` above would also pass for an empty identifier, so a build that
  // leaves it empty is caught here.
  EXPECT_FALSE(NativeHosts::firefoxID.empty());
}

// 0xFF never occurs in UTF-8, and 0xC3 must be followed by a continuation byte but meets the "/"
// that ends the origin. The strict dump throws, and `write` turns that into an empty string.
TEST(NativeHostsManifest, TextThatIsNotUTF8GivesNoBytes) {
  EXPECT_EQ(NativeHosts::manifest("/opt/\xFF/bridge", {}), "");
  EXPECT_EQ(NativeHosts::manifest("/opt/bridge", {"\xC3"}), "");
  EXPECT_EQ(NativeHosts::firefoxManifest("/opt/\xFF/bridge"), "");
}

TEST(NativeHostsPlaces, FollowTheConfigurationAndHomeFolders) {
  using NativeHosts::Dialect;
  struct Row {
    const char* name;
    Dialect dialect;
    const char* xdgConfigHome;
    const char* home;
    std::size_t count;
    const char* first;  // manifest file of the first browser, when any
  };
  // Null, empty and relative values all count as unset. With "cfg" and "/home/ada" the base falls
  // back to "/home/ada/.config"; Firefox ignores the configuration folder, so "/cfg" alone gives
  // it no places.
  const Row rows[] = {
      {"Chromium family under ~/.config", Dialect::chromium, nullptr, "/home/ada", 8,
       "/home/ada/.config/google-chrome/NativeMessagingHosts/app.quorel.bridge.json"},
      {"Chromium family under XDG_CONFIG_HOME", Dialect::chromium, "/cfg", "/home/ada", 8,
       "/cfg/google-chrome/NativeMessagingHosts/app.quorel.bridge.json"},
      {"relative XDG_CONFIG_HOME is ignored", Dialect::chromium, "cfg", "/home/ada", 8,
       "/home/ada/.config/google-chrome/NativeMessagingHosts/app.quorel.bridge.json"},
      {"XDG_CONFIG_HOME without a home", Dialect::chromium, "/cfg", nullptr, 8,
       "/cfg/google-chrome/NativeMessagingHosts/app.quorel.bridge.json"},
      {"no home at all", Dialect::chromium, "", "", 0, nullptr},
      {"Firefox under ~/.mozilla", Dialect::firefox, "/cfg", "/home/ada", 1,
       "/home/ada/.mozilla/native-messaging-hosts/app.quorel.bridge.json"},
      {"Firefox without a home", Dialect::firefox, "/cfg", nullptr, 0, nullptr},
      {"relative home", Dialect::firefox, nullptr, "ada", 0, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto places = NativeHosts::manifestPlaces(row.dialect, row.xdgConfigHome, row.home);
    // Must stop the test on a mismatch, since `places[0]` below would be out of range for an empty
    // result.
    ASSERT_EQ(places.size(), row.count);
    if (row.first != nullptr) {
      EXPECT_EQ(places[0].manifestFile, row.first);
    }
  }
  // Index 5 relies on the order of the browser table, counting Google Chrome as 0. `auto` copies
  // the element, which must outlive the temporary vector.
  auto brave = NativeHosts::manifestPlaces(Dialect::chromium, nullptr, "/h")[5];
  EXPECT_EQ(brave.browser, "Brave");
  EXPECT_EQ(brave.dataFolder, "/h/.config/BraveSoftware/Brave-Browser");
  EXPECT_EQ(brave.manifestFile, "/h/.config/BraveSoftware/Brave-Browser/NativeMessagingHosts/app.quorel.bridge.json");
}

TEST(NativeHostsExtensionID, ChromiumIdentifiersAre32LettersAToP) {
  struct Case {
    std::string id;
    bool valid;
  };
  // The last two rows are 16 letters, one bad character and 15 letters: 32 in all, so only the
  // letter check can reject them. The explicit length keeps the text from ending at the NUL.
  const Case cases[] = {
      {"abcdefghijklmnopabcdefghijklmnop", true},
      {"pppppppppppppppppppppppppppppppp", true},
      {"", false},
      {"abcdefghijklmnopabcdefghijklmno", false},    // 31
      {"abcdefghijklmnopabcdefghijklmnopa", false},  // 33
      {"abcdefghijklmnopabcdefghijklmnoq", false},   // q is outside a-p
      {"Abcdefghijklmnopabcdefghijklmnop", false},
      {"abcdefghijklmnop/bcdefghijklmnop", false},
      {std::string("abcdefghijklmnop\0bcdefghijklmnop", 32), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("id '" + c.id + "'");
    EXPECT_EQ(NativeHosts::validChromiumExtensionID(c.id), c.valid);
  }
}

}  // namespace
}  // namespace quorel
