// `TrayIcon`: Quorel's icon in the desktop's tray, of whichever kind the desktop has, wired to
// TrayModel, the window and the flyout. Where a StatusNotifierWatcher with a host is on the
// session bus (KDE Plasma, waybar, GNOME with the AppIndicator extension) the icon is our own
// StatusNotifierItem with its D-Bus menu; else, where an XEmbed tray runs, Qt's QSystemTrayIcon
// with the QMenu; else, where a watcher runs without a host yet (the tray still starting at
// login), our item again, shown once the host comes; else there is none. Both kinds: the primary button opens or closes the flyout
// beside the icon, the middle button mutes all (or unmutes), the right button shows the menu
// (made from TrayModel::entries() as it opens), the wheel steps the front application's volume,
// and the tooltip follows the model.
//
//   TrayIcon::available()   // -> whether create() will make one (decides nothing, shows nothing)
//   auto icon = TrayIcon::create(tray, appIcon, *window, flyout);   // flyout: a LazyWindow
//   icon->kind()   // -> Kind::statusNotifierItem on Plasma, waybar, GNOME with AppIndicator;
//                  //    Kind::xembed in an older X11 panel's tray
//   icon           // -> nullptr where there is no tray (a bare X server, offscreen)
#pragma once

#include <memory>

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QRect>

#include "panel/lazy_window.h"
#include "panel/tray_model.h"

class QSystemTrayIcon;
class QWindow;

namespace quorel {

class StatusNotifierItem;

class TrayIcon final : public QObject {
  Q_OBJECT
 public:
  enum class Kind { statusNotifierItem, xembed };

  // Whether the desktop has a tray of either kind now, so that create() will make an icon. Asks the
  // session bus and the X server; makes nothing.
  [[nodiscard]] static bool available();
  // The icon of the kind the desktop has, shown; nullptr when it has no tray. `tray`, `window` and
  // `flyout` must outlive the icon; the flyout is made only when the icon first opens it.
  [[nodiscard]] static std::unique_ptr<TrayIcon> create(TrayModel& tray, const QIcon& icon, QWindow& window, LazyWindow& flyout);
  ~TrayIcon() override;

  [[nodiscard]] Kind kind() const { return kind_; }

  // Fills `menu` with the entries of `tray` as they are now; each action carries out its entry.
  static void fillMenu(QMenu& menu, TrayModel& tray);
  // Where the flyout (of `size`) goes beside an icon at `icon` on a screen whose free area is
  // `screen`: centred below the icon, or above it when it would leave the screen; at the screen's
  // bottom right when the icon's place is unknown (an invalid rectangle).
  [[nodiscard]] static QPoint flyoutPosition(QRect icon, QSize size, QRect screen);

 private:
  TrayIcon(Kind kind, TrayModel& tray, QWindow& window, LazyWindow& flyout);
  void toggleFlyout(QRect icon);
  bool eventFilter(QObject* watched, QEvent* event) override;  // the wheel over an XEmbed icon

  Kind kind_;
  TrayModel& tray_;
  QWindow& window_;
  LazyWindow& flyout_;
  QMenu menu_;
  std::unique_ptr<StatusNotifierItem> item_;
  std::unique_ptr<QSystemTrayIcon> qtIcon_;
};

}  // namespace quorel
