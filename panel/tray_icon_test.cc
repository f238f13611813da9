#include "panel/tray_icon.h"

#include <gtest/gtest.h>

namespace quorel {
namespace {

// The flyout opens beside the icon and stays on the screen: below an icon at the top, above one at
// the bottom, at the bottom right when the tray does not say where its icon is.
TEST(TrayIcon, TheFlyoutGoesBesideTheIcon) {
  const QRect screen(0, 0, 1920, 1080);
  const QSize flyout(300, 400);
  struct Case {
    const char* name;
    QRect icon;
    QRect screen;
    QPoint at;
  };
  const Case cases[] = {
      {"a panel at the bottom, the icon at the right", QRect(1800, 1050, 24, 24), screen, QPoint(1619, 650)},
      {"a panel at the top, the icon at the left", QRect(100, 0, 24, 24), screen, QPoint(0, 23)},
      {"in the middle of a top panel", QRect(948, 0, 24, 24), screen, QPoint(809, 23)},
      {"no place known", QRect(), screen, QPoint(1619, 679)},
      {"a screen narrower than the flyout", QRect(), QRect(0, 0, 200, 1080), QPoint(0, 679)},
      {"the second screen", QRect(2900, 1050, 24, 24), QRect(1920, 0, 1280, 1080), QPoint(2761, 650)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TrayIcon::flyoutPosition(c.icon, flyout, c.screen), c.at);
  }
}

}  // namespace
}  // namespace quorel
