#include "panel/tray_icon.h"

#include <algorithm>
#include <cstdio>

#include <QAction>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QWheelEvent>
#include <QWindow>

#include "panel/status_notifier_item.h"

namespace quorel {

namespace {

// Pictures of the icon for hosts that do not find it in their theme (sizes trays commonly use).
QList<QImage> picturesOf(const QIcon& icon) {
  QList<QImage> pictures;
  for (int side : {16, 22, 24, 32, 48, 64}) {
    QImage image = icon.pixmap(QSize(side, side), 1.0).toImage();
    if (image.isNull()) continue;
    if (image.size() != QSize(side, side)) image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pictures.append(image);
  }
  return pictures;
}

// The icon's name for a host to look up in its theme: the name our theme found it under, or
// "quorel-panel" when it is installed in hicolor even though this Qt cannot draw it (no SVG
// support; the host draws with its own toolkit). Empty when not installed: hosts take the pictures.
QString themeNameOf(const QIcon& icon) {
  if (!icon.name().isEmpty()) return icon.name();
  const QString installed = QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                                   QStringLiteral("icons/hicolor/scalable/apps/quorel-panel.svg"));
  return installed.isEmpty() ? QString() : QStringLiteral("quorel-panel");
}

}  // namespace

TrayIcon::TrayIcon(Kind kind, TrayModel& tray, QWindow& window, LazyWindow& flyout)
    : kind_(kind), tray_(tray), window_(window), flyout_(flyout) {
  connect(&menu_, &QMenu::aboutToShow, this, [this] { fillMenu(menu_, tray_); });
  fillMenu(menu_, tray_);
}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::available() {
  return StatusNotifierItem::watcherRuns(QDBusConnection::sessionBus()) || QSystemTrayIcon::isSystemTrayAvailable();
}

std::unique_ptr<TrayIcon> TrayIcon::create(TrayModel& tray, const QIcon& icon, QWindow& window, LazyWindow& flyout) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // A watcher whose host is not up yet (kded before plasmashell at login) will most likely have
  // one soon; an XEmbed tray that is there already comes first, though (KDE's watcher in another
  // desktop's session has no host ever).
  const bool watcher = StatusNotifierItem::watcherRuns(bus);
  if (watcher && (StatusNotifierItem::hostAvailable(bus) || !QSystemTrayIcon::isSystemTrayAvailable())) {
    std::unique_ptr<TrayIcon> t(new TrayIcon(Kind::statusNotifierItem, tray, window, flyout));
    t->item_ = std::make_unique<StatusNotifierItem>(tray, bus);
    t->item_->setIcon(themeNameOf(icon), picturesOf(icon));
    if (t->item_->start()) {
      TrayIcon* self = t.get();
      connect(t->item_.get(), &StatusNotifierItem::activateRequested, self, [self](QPoint at) {
        // A host that does not say where (0, 0, as on Wayland) leaves the flyout at the corner.
        self->toggleFlyout(at.isNull() ? QRect() : QRect(at, QSize(1, 1)));
      });
      connect(t->item_.get(), &StatusNotifierItem::contextMenuRequested, self, [self](QPoint at) { self->menu_.popup(at); });
      return t;
    }
    std::fprintf(stderr, "quorel-panel: no StatusNotifierItem (%s); trying Qt's tray icon\n", qPrintable(t->item_->error()));
  }
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;

  std::unique_ptr<TrayIcon> t(new TrayIcon(Kind::xembed, tray, window, flyout));
  TrayIcon* self = t.get();
  t->qtIcon_ = std::make_unique<QSystemTrayIcon>(icon);
  QSystemTrayIcon* qt = t->qtIcon_.get();
  qt->setToolTip(tray.toolTip());
  connect(&tray, &TrayModel::changed, qt, [qt, &tray] { qt->setToolTip(tray.toolTip()); });
  qt->setContextMenu(&t->menu_);
  // An XEmbed tray passes the wheel on to the icon.
  qt->installEventFilter(self);
  connect(qt, &QSystemTrayIcon::activated, self, [self, qt](QSystemTrayIcon::ActivationReason why) {
    if (why == QSystemTrayIcon::Trigger) self->toggleFlyout(qt->geometry());
    if (why == QSystemTrayIcon::MiddleClick) self->tray_.triggerIfEnabled(TrayModel::Action::muteAll);
  });
  qt->show();
  return t;
}

void TrayIcon::fillMenu(QMenu& menu, TrayModel& tray) {
  menu.clear();
  for (const TrayModel::Entry& e : tray.entries()) {
    if (e.separatorBefore) menu.addSeparator();
    QAction* a = menu.addAction(e.text);
    a->setCheckable(e.checkable);
    a->setChecked(e.checked);
    a->setEnabled(e.enabled);
    const TrayModel::Action action = e.action;
    QObject::connect(a, &QAction::triggered, &tray, [&tray, action] { tray.trigger(action); });
  }
}

QPoint TrayIcon::flyoutPosition(QRect icon, QSize size, QRect screen) {
  QPoint at = icon.isValid() ? QPoint(icon.center().x() - size.width() / 2, icon.bottom())
                             : QPoint(screen.right() - size.width(), screen.bottom() - size.height());
  at.setX(std::clamp(at.x(), screen.left(), std::max(screen.left(), screen.right() - size.width())));
  if (at.y() + size.height() > screen.bottom()) at.setY(std::max(screen.top(), icon.top() - size.height()));
  return at;
}

void TrayIcon::toggleFlyout(QRect icon) {
  if (flyout_.isVisible()) {
    flyout_->hide();
    return;
  }
  QScreen* screen = icon.isValid() ? QGuiApplication::screenAt(icon.center()) : nullptr;
  if (!screen) screen = window_.screen() ? window_.screen() : QGuiApplication::primaryScreen();
  if (screen) flyout_->setPosition(flyoutPosition(icon, flyout_->size(), screen->availableGeometry()));
  flyout_->show();
  flyout_->requestActivate();
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Wheel) return QObject::eventFilter(watched, event);
  tray_.wheel(static_cast<QWheelEvent*>(event)->angleDelta().y());
  return true;
}

}  // namespace quorel
