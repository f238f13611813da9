// Icons of the desktop's icon theme for the QML views: an image provider ("image://themeicon/NAME")
// and `ThemeIcons::has(name)`, so a row without a theme icon draws its own initial instead.
//
//   engine.addImageProvider("themeicon", new ThemeIconProvider);
//   Image { source: "image://themeicon/" + iconName }     // QIcon::fromTheme(iconName) at the asked size
#pragma once

#include <QObject>
#include <QQuickImageProvider>

namespace quorel {

class ThemeIconProvider final : public QQuickImageProvider {
 public:
  static constexpr int defaultSize = 32;
  ThemeIconProvider() : QQuickImageProvider(QQuickImageProvider::Pixmap) {}
  QPixmap requestPixmap(const QString& id, QSize* size, const QSize& requestedSize) override;
};

class ThemeIcons final : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // Whether the theme has an icon of that name (names with a "/" never: they are not theme names).
  Q_INVOKABLE bool has(const QString& name) const;
};

}  // namespace quorel
