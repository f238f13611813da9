// `StatusNotifierItem`: Quorel's tray icon as an org.kde.StatusNotifierItem of its own on the
// session bus, for the trays that show such items (KDE Plasma, waybar's tray module, GNOME with
// the AppIndicator extension, LXQt). Qt's own D-Bus tray icon drops the host's Scroll calls; this
// one turns them into TrayModel::wheel, so scrolling over the icon steps the front application's
// volume by the configuration's keyStep a notch.
//
//   StatusNotifierItem item(tray, QDBusConnection::sessionBus());
//   item.start();            // -> true: owns org.kde.StatusNotifierItem-<pid>-1, publishes
//                            //    /StatusNotifierItem and its menu /MenuBar (DbusMenu), and
//                            //    registers with org.kde.StatusNotifierWatcher
//   // a host's Scroll(120, "Vertical")   -> "up?app=front&by=6" to the mixer (keyStep 6)
//   // a host's Scroll(1, "vertical")     -> "down?app=front&by=6" (a GTK host: one step, down)
//   // a host's Activate(x, y)            -> activateRequested({x, y}): the flyout
//   // a host's SecondaryActivate(x, y)   -> mute all, or unmute all (the middle button)
//
// Hosts count a scroll in one of two ways. Qt hosts (Plasma, LXQt) pass Qt's angle delta: 120 a
// notch of an ordinary wheel, fewer for the steps of a high-resolution wheel or a touchpad,
// positive away from the user (up). GTK hosts (waybar, GNOME's AppIndicator extension,
// libappindicator's reading of the call) pass whole steps, ±1 a notch, positive towards the user
// (down). A host is taken to count in angle units once it has sent a delta of 120 or more, or
// from its first call when it spells the orientation "Vertical" as Plasma does; until then each
// unit is one step, down for positive. A Qt host other than Plasma whose first scrolls are all
// below a notch (a touchpad) is read as a GTK host until it sends a whole notch. Each call moves
// at most `maxNotches` notches; horizontal scrolls do nothing.
#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>

#include "panel/dbus_menu.h"
#include "panel/tray_model.h"

class QDBusServiceWatcher;

namespace quorel {

// One picture of the icon: (iiay), the pixels ARGB32 in network byte order, row by row.
struct SniIconPixmap {
  int width = 0;
  int height = 0;
  QByteArray argb;
};

// The tooltip: (sa(iiay)ss): an icon name, pictures, a title and a text.
struct SniToolTip {
  QString iconName;
  QList<SniIconPixmap> pixmaps;
  QString title;
  QString text;
};

QDBusArgument& operator<<(QDBusArgument& arg, const SniIconPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& arg, SniIconPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& arg, const SniToolTip& tip);
const QDBusArgument& operator>>(const QDBusArgument& arg, SniToolTip& tip);

// Registers the structures above with Qt's D-Bus type system; done by StatusNotifierItem's
// constructor, needed before reading them from a reply otherwise. Repeated calls do nothing.
void registerStatusNotifierTypes();

class StatusNotifierItem final : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
  Q_PROPERTY(QString Category READ category)
  Q_PROPERTY(QString Id READ id)
  Q_PROPERTY(QString Title READ title)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(int WindowId READ windowId)
  Q_PROPERTY(QString IconName READ iconName)
  Q_PROPERTY(QList<quorel::SniIconPixmap> IconPixmap READ iconPixmap)
  Q_PROPERTY(QString OverlayIconName READ none)
  Q_PROPERTY(QList<quorel::SniIconPixmap> OverlayIconPixmap READ noPixmaps)
  Q_PROPERTY(QString AttentionIconName READ none)
  Q_PROPERTY(QList<quorel::SniIconPixmap> AttentionIconPixmap READ noPixmaps)
  Q_PROPERTY(QString AttentionMovieName READ none)
  Q_PROPERTY(QString IconThemePath READ none)
  Q_PROPERTY(quorel::SniToolTip ToolTip READ toolTip)
  Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
  Q_PROPERTY(QDBusObjectPath Menu READ menuPath)

 public:
  static constexpr const char* watcherService = "org.kde.StatusNotifierWatcher";
  static constexpr const char* watcherPath = "/StatusNotifierWatcher";
  static constexpr const char* itemPath = "/StatusNotifierItem";
  static constexpr int angleDeltaPerNotch = PanelModel::angleDeltaPerNotch;
  static constexpr int maxNotches = 5;  // the most one Scroll call moves
  static constexpr int maxAngleHosts = 16;  // hosts remembered as counting in angle units

  StatusNotifierItem(TrayModel& tray, QDBusConnection bus, QObject* parent = nullptr);
  ~StatusNotifierItem() override;

  // Whether `bus` has a StatusNotifierWatcher (asks the bus only).
  [[nodiscard]] static bool watcherRuns(QDBusConnection bus);
  // Whether `bus` has a StatusNotifierWatcher that says a host shows its items. Waits for the
  // watcher's answer (at most `answerMilliseconds`) while handling the thread's events.
  [[nodiscard]] static bool hostAvailable(QDBusConnection bus);
  static constexpr int answerMilliseconds = 1000;

  // Takes the name org.kde.StatusNotifierItem-<pid>-<n> (n counts the items of this process),
  // publishes the item at /StatusNotifierItem and its menu at /MenuBar, and registers with the
  // watcher: now when one runs, and again each time one starts or another takes its name. False,
  // with `error()` saying why, when the bus is not connected or the name or paths are taken.
  bool start();
  [[nodiscard]] QString serviceName() const { return serviceName_; }
  [[nodiscard]] QString error() const { return error_; }

  // The icon: its name in the icon theme (empty when the theme lacks it, so that hosts take the
  // pictures) and pictures of it in a few sizes. Announced with NewIcon.
  void setIcon(const QString& themeName, const QList<QImage>& images);
  [[nodiscard]] DbusMenu& menu() { return menu_; }

  // Properties, as a host reads them.
  [[nodiscard]] QString category() const { return QStringLiteral("Hardware"); }
  [[nodiscard]] QString id() const { return QStringLiteral("quorel-panel"); }
  [[nodiscard]] QString title() const { return QStringLiteral("Quorel"); }
  [[nodiscard]] QString status() const { return QStringLiteral("Active"); }
  [[nodiscard]] int windowId() const { return 0; }
  [[nodiscard]] QString iconName() const { return iconName_; }
  [[nodiscard]] QList<SniIconPixmap> iconPixmap() const { return pixmaps_; }
  [[nodiscard]] QString none() const { return {}; }
  [[nodiscard]] QList<SniIconPixmap> noPixmaps() const { return {}; }
  // TrayModel::toolTip() as the title, the item's icon beside it.
  [[nodiscard]] SniToolTip toolTip() const;
  [[nodiscard]] bool itemIsMenu() const { return false; }
  [[nodiscard]] QDBusObjectPath menuPath() const { return QDBusObjectPath(QString::fromLatin1(DbusMenu::defaultPath)); }

  // org.kde.StatusNotifierItem's methods, as a host calls them (x, y: where on the screen).
  // ContextMenu: for hosts that do not read the D-Bus menu; contextMenuRequested.
  Q_SCRIPTABLE void ContextMenu(int x, int y);
  // Activate (the primary button): activateRequested, which opens or closes the flyout.
  Q_SCRIPTABLE void Activate(int x, int y);
  // SecondaryActivate (the middle button): "Mute all" of the menu, when it is enabled.
  Q_SCRIPTABLE void SecondaryActivate(int x, int y);
  // Scroll: vertical scrolls step the front application's volume (see the top of this file).
  Q_SCRIPTABLE void Scroll(int delta, const QString& orientation);

 signals:
  void activateRequested(QPoint at);
  void contextMenuRequested(QPoint at);

  Q_SCRIPTABLE void NewTitle();
  Q_SCRIPTABLE void NewIcon();
  Q_SCRIPTABLE void NewAttentionIcon();
  Q_SCRIPTABLE void NewOverlayIcon();
  Q_SCRIPTABLE void NewToolTip();
  Q_SCRIPTABLE void NewStatus(const QString& status);

 private:
  void registerWithWatcher();
  void followToolTip();
  // The Qt angle delta (120 a notch, positive up) a host's vertical Scroll stands for.
  int angleDeltaOf(const QString& host, int delta, const QString& orientation);

  TrayModel& tray_;
  QDBusConnection bus_;
  DbusMenu menu_;
  QDBusServiceWatcher* watcher_ = nullptr;
  QString serviceName_;
  QString error_;
  bool published_ = false;
  QString iconName_;
  QList<SniIconPixmap> pixmaps_;
  QString lastToolTip_;
  QStringList angleHosts_;
};

}  // namespace quorel

Q_DECLARE_METATYPE(quorel::SniIconPixmap)
Q_DECLARE_METATYPE(quorel::SniToolTip)
