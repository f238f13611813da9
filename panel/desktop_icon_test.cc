#include "panel/desktop_icon.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quorel {
namespace {

TEST(DesktopIcon, ComesFromTheDesktopEntrysMainGroup) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  qputenv("XDG_DATA_HOME", home.path().toUtf8());
  qputenv("XDG_DATA_DIRS", (home.path() + "/none").toUtf8());
  ASSERT_TRUE(QDir(home.path()).mkpath("applications"));
  auto write = [&](const QString& name, const QByteArray& text) {
    QFile f(home.path() + "/applications/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  };
  write("org.example.Radio.desktop", "[Desktop Entry]\nName=Radio\nIcon=radio-app\n[Desktop Action x]\nIcon=other\n");
  write("game.desktop", "[Desktop Action x]\nIcon=wrong\n[Desktop Entry]\nIcon = game-icon\n");
  write("noicon.desktop", "[Desktop Entry]\nName=x\n");
  struct Row {
    const char* key;
    const char* icon;
  };
  const Row rows[] = {
      {"org.example.Radio", "radio-app"},
      {"Game", "game-icon"},  // found under its lower-case name
      {"noicon", "audio-x-generic"},
      {"unknown", "audio-x-generic"},
      {"../applications/game", "audio-x-generic"},
      {"..", "audio-x-generic"},
      {"", "audio-x-generic"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(desktopIconName(QString::fromUtf8(row.key)), QString::fromUtf8(row.icon));
  }
}

}  // namespace
}  // namespace quorel
