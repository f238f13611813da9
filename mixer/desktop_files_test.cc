/*
 * Compares escaped paths, generated contents and chosen folders with exact strings. It needs no
 * real installation: nothing is written to disk, and the environment is a map behind a lambda.
 */
#include "mixer/desktop_files.h"

#include <map>

#include <gtest/gtest.h>

namespace quorel {
namespace {

TEST(DesktopFiles, QuotesThePathForEachSyntax) {
  struct Row {
    std::string path;
    std::string desktop;  // as written in the file
    std::string systemd;
  };
  // Raw literals show the bytes as they stand in the file. In the row for a\b the path holds one
  // backslash, which becomes four in the desktop entry and two in the unit. The row with backticks
  // and a semicolon shows that the semicolon forces quotes but takes no backslash, and that
  // systemd needs neither escaped.
  const std::vector<Row> rows = {
      {"/usr/bin/quorel", "/usr/bin/quorel", R"("/usr/bin/quorel")"},
      {"/opt/my apps/quorel", R"("/opt/my apps/quorel")", R"("/opt/my apps/quorel")"},
      {"/opt/50%/quorel", "/opt/50%%/quorel", R"("/opt/50%%/quorel")"},
      {"/opt/$HOME/q", R"("/opt/\\$HOME/q")", R"("/opt/$$HOME/q")"},
      {"/opt/a\"b/q", R"("/opt/a\\"b/q")", R"("/opt/a\"b/q")"},
      {"/opt/a\\b/q", R"("/opt/a\\\\b/q")", R"("/opt/a\\b/q")"},
      {"/opt/`x`;y/q", R"("/opt/\\`x\\`;y/q")", R"("/opt/`x`;y/q")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(DesktopFiles::desktopExec(row.path), row.desktop);
    EXPECT_EQ(DesktopFiles::systemdExec(row.path), row.systemd);
  }
  EXPECT_FALSE(DesktopFiles::desktopExec("/opt/a\nb"));
  // A tab is also in the list of characters that need quotes, but the check for control characters
  // runs first, so both functions refuse it.
  EXPECT_FALSE(DesktopFiles::systemdExec("/opt/a\tb"));
}

TEST(DesktopFiles, TheThreeFiles) {
  // The autostart folder can be empty because `files` uses just the other two.
  auto files = DesktopFiles::files("/usr/bin/quorel", {"/apps", "/units", ""});
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->size(), 3u);
  EXPECT_EQ((*files)[0].path, "/apps/quorel.desktop");
  // The newlines on both sides make the search match a whole line, so extra quotes or a leftover
  // slot would fail it. This path needs no quoting in the desktop entry, while the units below
  // have it quoted.
  EXPECT_NE((*files)[0].content.find("\nExec=/usr/bin/quorel open %u\n"), std::string::npos);
  EXPECT_NE((*files)[0].content.find("\nMimeType=x-scheme-handler/quorel;\n"), std::string::npos);
  EXPECT_EQ((*files)[1].path, "/units/quorel-mixer.service");
  EXPECT_NE((*files)[1].content.find("\nExecStart=\"/usr/bin/quorel\" mixer\n"), std::string::npos);
  EXPECT_EQ((*files)[2].path, "/units/quorel-widget.service");
  EXPECT_NE((*files)[2].content.find("\nExecStart=\"/usr/bin/quorel\" widget serve\n"), std::string::npos);
  EXPECT_FALSE(DesktopFiles::files("quorel", {"/apps", "/units", ""}));
}

// The panel starts hidden at login (its tray icon), from the path given, quoted for the Exec key.
TEST(DesktopFiles, PanelAutostartEntry) {
  struct Row {
    std::string panel;
    std::string exec;  // the Exec line as written
  };
  // The first path needs no quoting, yet its line has quotes: they come from the template. In the
  // second, `desktopExec` adds its own pair, which must be dropped or the quotes would appear
  // twice.
  const std::vector<Row> rows = {
      {"/usr/bin/quorel-panel", "Exec=\"/usr/bin/quorel-panel\" --hidden"},
      {"/opt/my $apps/quorel-panel", R"(Exec="/opt/my \\$apps/quorel-panel" --hidden)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.panel);
    auto file = DesktopFiles::panelAutostart(row.panel, "/c/autostart");
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->path, "/c/autostart/quorel-panel.desktop");
    EXPECT_NE(file->content.find("\n" + row.exec + "\n"), std::string::npos) << file->content;
    EXPECT_NE(file->content.find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos);
    EXPECT_EQ(file->content.find("@"), std::string::npos);  // no slot left
  }
  EXPECT_FALSE(DesktopFiles::panelAutostart("quorel-panel", "/c/autostart"));
  // This path passes the check for an absolute path and fails in the escaping, unlike the one
  // above.
  EXPECT_FALSE(DesktopFiles::panelAutostart("/opt/a\nb/quorel-panel", "/c/autostart"));
}

TEST(DesktopFiles, Folders) {
  std::map<std::string, std::string> env{{"HOME", "/h"}};
  // Answers null for an unset name, as getenv does. It captures `env` by reference, so the
  // assignments below change what the next call sees.
  auto get = [&](const char* n) -> const char* {
    auto it = env.find(n);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  auto user = DesktopFiles::userFolders(get);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->applications, "/h/.local/share/applications");
  EXPECT_EQ(user->units, "/h/.config/systemd/user");
  EXPECT_EQ(user->autostart, "/h/.config/autostart");
  env = {{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}};
  EXPECT_EQ(DesktopFiles::userFolders(get)->units, "/c/systemd/user");
  EXPECT_EQ(DesktopFiles::userFolders(get)->applications, "/d/applications");
  EXPECT_EQ(DesktopFiles::userFolders(get)->autostart, "/c/autostart");
  env.clear();
  // With neither HOME nor the XDG variables there is no base folder to build on.
  EXPECT_FALSE(DesktopFiles::userFolders(get));
  EXPECT_EQ(DesktopFiles::systemFolders("/usr/local").units, "/usr/local/lib/systemd/user");
  EXPECT_TRUE(DesktopFiles::systemFolders("/usr/local").autostart.empty());
}

}  // namespace
}  // namespace quorel
