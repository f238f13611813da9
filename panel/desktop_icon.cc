#include "panel/desktop_icon.h"

#include <QFile>
#include <QStandardPaths>

namespace quorel {

namespace {

// The Icon= value of a desktop entry's main group, or empty.
QString iconOf(const QString& path) {
  QFile file(path);
  constexpr qint64 largestEntry = 256 * 1024;
  if (file.size() > largestEntry || !file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  bool inMainGroup = false;
  while (!file.atEnd()) {
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (line.startsWith(u'[')) {
      inMainGroup = line == QStringLiteral("[Desktop Entry]");
    } else if (const qsizetype equals = line.indexOf(u'='); inMainGroup && equals > 0) {
      // "Key=Value", with optional spaces around "=".
      if (line.first(equals).trimmed() == QStringLiteral("Icon")) return line.mid(equals + 1).trimmed();
    }
  }
  return {};
}

}  // namespace

QString desktopIconName(const QString& key) {
  if (key.isEmpty() || key.contains(u'/') || key == QStringLiteral(".") || key == QStringLiteral("..")) {
    return QString::fromLatin1(genericAudioIcon);
  }
  for (const QString& name : {key, key.toLower()}) {
    const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, name + QStringLiteral(".desktop"));
    if (path.isEmpty()) continue;
    if (QString icon = iconOf(path); !icon.isEmpty()) return icon;
  }
  return QString::fromLatin1(genericAudioIcon);
}

}  // namespace quorel
