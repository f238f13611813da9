#include "panel/theme_icons.h"

#include <QIcon>

namespace quorel {

QPixmap ThemeIconProvider::requestPixmap(const QString& id, QSize* size, const QSize& requestedSize) {
  const QSize want = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(defaultSize, defaultSize);
  QPixmap pixmap = id.contains(u'/') ? QPixmap() : QIcon::fromTheme(id).pixmap(want);
  if (pixmap.isNull()) {
    pixmap = QPixmap(want);
    pixmap.fill(Qt::transparent);
  }
  if (size) *size = pixmap.size();
  return pixmap;
}

bool ThemeIcons::has(const QString& name) const { return !name.contains(u'/') && QIcon::hasThemeIcon(name); }

}  // namespace quorel
