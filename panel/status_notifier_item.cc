/*
 * Shows the panel's tray icon by exporting a StatusNotifierItem object and its menu on the session
 * bus. start() publishes both objects, takes a bus name and announces it to the tray's watcher,
 * again whenever a new watcher appears. Calls from the tray host come in as ContextMenu, Activate,
 * SecondaryActivate and Scroll, and are passed on as Qt signals or to the TrayModel. In the other
 * direction, icon and tooltip changes are stored first and then signalled.
 */
#include "panel/status_notifier_item.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QtEndian>

#include "panel/detail/dbus_structure.h"

namespace quorel {

// The members are listed in the same order as in the reading operator below; that order is the
// wire layout, so the two must change together.
QDBusArgument& operator<<(QDBusArgument& arg, const SniIconPixmap& pixmap) {
  return detail::putStructure(arg, pixmap.width, pixmap.height, pixmap.argb);
}

const QDBusArgument& operator>>(const QDBusArgument& arg, SniIconPixmap& pixmap) {
  return detail::takeStructure(arg, pixmap.width, pixmap.height, pixmap.argb);
}

QDBusArgument& operator<<(QDBusArgument& arg, const SniToolTip& tip) {
  return detail::putStructure(arg, tip.iconName, tip.pixmaps, tip.title, tip.text);
}

const QDBusArgument& operator>>(const QDBusArgument& arg, SniToolTip& tip) {
  return detail::takeStructure(arg, tip.iconName, tip.pixmaps, tip.title, tip.text);
}

void registerStatusNotifierTypes() {
  // The static initialiser runs once per process, so every constructor can call this freely.
  static const bool once = [] {
    qDBusRegisterMetaType<SniIconPixmap>();
    qDBusRegisterMetaType<QList<SniIconPixmap>>();
    qDBusRegisterMetaType<SniToolTip>();
    return true;
  }();
  (void)once;
}

namespace {

constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";

SniIconPixmap pixmapOf(const QImage& image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  SniIconPixmap p{.width = argb.width(), .height = argb.height(), .argb = {}};
  // The cast comes first so that the product is computed in qsizetype rather than int; a 22 by 22
  // icon takes 1936 bytes. The output pointer is taken only after this, as resizing may move the
  // buffer.
  p.argb.resize(static_cast<qsizetype>(argb.width()) * argb.height() * 4);
  auto* out = reinterpret_cast<uchar*>(p.argb.data());
  for (int y = 0; y < argb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    // A QRgb is a number in the machine's byte order. Storing it big-endian gives the bytes alpha,
    // red, green, blue everywhere: 0x80112233 becomes 80 11 22 33.
    for (int x = 0; x < argb.width(); ++x, out += 4) qToBigEndian<quint32>(line[x], out);
  }
  return p;
}

}  // namespace

// Nothing reaches the bus until start(). The tray is used by reference and must outlive this item,
// and its current tooltip is remembered so that an unrelated first change signals nothing.
StatusNotifierItem::StatusNotifierItem(TrayModel& tray, QDBusConnection bus, QObject* parent)
    : QObject(parent), tray_(tray), bus_(std::move(bus)), menu_(tray), lastToolTip_(tray.toolTip()) {
  registerStatusNotifierTypes();
  connect(&tray_, &TrayModel::changed, this, &StatusNotifierItem::followToolTip);
}

StatusNotifierItem::~StatusNotifierItem() {
  // Each step is undone only if start() got that far, so an item whose start failed halfway can be
  // destroyed normally.
  if (published_) bus_.unregisterObject(QString::fromLatin1(itemPath));
  // The watcher sees the name go and takes the icon away.
  if (!serviceName_.isEmpty()) bus_.unregisterService(serviceName_);
}

bool StatusNotifierItem::watcherRuns(QDBusConnection bus) {
  // The connection is tested first because a disconnected bus has no interface object to ask.
  return bus.isConnected() && bus.interface() &&
         bus.interface()->isServiceRegistered(QString::fromLatin1(watcherService)).value();
}

bool StatusNotifierItem::hostAvailable(QDBusConnection bus) {
  // A watcher can run with no host to draw icons, so both are checked; asking for the name first
  // avoids a call to a service that is not there.
  if (!watcherRuns(bus)) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(watcherService), QString::fromLatin1(watcherPath),
                                                    QString::fromLatin1(propertiesInterface), QStringLiteral("Get"));
  get << QString::fromLatin1(watcherService) << QStringLiteral("IsStatusNotifierHostRegistered");
  // With the thread's events handled meanwhile, so that a watcher of this very thread answers too.
  const QDBusMessage reply = bus.call(get, QDBus::BlockWithGui, answerMilliseconds);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  // Properties.Get returns its value wrapped in a D-Bus variant, hence the two steps of
  // unwrapping.
  return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

bool StatusNotifierItem::start() {
  // The name is stored only once everything is registered, so a repeated call after success does
  // nothing.
  if (!serviceName_.isEmpty()) return true;
  if (!bus_.isConnected()) {
    error_ = QStringLiteral("no session bus");
    return false;
  }
  static int items = 0;
  // Process id plus a counter keeps names apart between processes and between items of one
  // process: process 4321 gets names ending in -4321-1, then -4321-2.
  const QString name = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(++items);
  // The objects are exported before the name is taken, so whoever sees the name can already call
  // them.
  if (!bus_.registerObject(QString::fromLatin1(itemPath), this, QDBusConnection::ExportScriptableContents)) {
    error_ = QStringLiteral("the path %1 is taken on the session bus").arg(QString::fromLatin1(itemPath));
    return false;
  }
  published_ = true;
  if (!menu_.publish(bus_)) {
    error_ = QStringLiteral("the path %1 is taken on the session bus").arg(QString::fromLatin1(DbusMenu::defaultPath));
    return false;
  }
  if (!bus_.registerService(name)) {
    error_ = QStringLiteral("could not take the name %1: %2").arg(name, bus_.lastError().message());
    return false;
  }
  serviceName_ = name;
  // Watched before asking, so that a watcher starting in between is not missed (registering twice
  // does no harm).
  watcher_ = new QDBusServiceWatcher(QString::fromLatin1(watcherService), bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& newOwner) {
            // The signal also fires when the watcher goes away, with an empty new owner. A
            // restarted watcher does not know this item, so it has to be told again.
            if (!newOwner.isEmpty()) registerWithWatcher();
          });
  if (watcherRuns(bus_)) registerWithWatcher();
  return true;
}

void StatusNotifierItem::registerWithWatcher() {
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(watcherService), QString::fromLatin1(watcherPath),
                                                     QString::fromLatin1(watcherService),
                                                     QStringLiteral("RegisterStatusNotifierItem"));
  call << serviceName_;
  // Sent without waiting, so a refusal is only logged; start() does not report it.
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher* done) {
    const QDBusPendingReply<> reply = *done;
    if (reply.isError()) {
      std::fprintf(stderr, "quorel-panel: the tray did not take the icon: %s\n", qPrintable(reply.error().message()));
    }
    // Deleted later because this runs inside the watcher's own signal.
    done->deleteLater();
  });
}

void StatusNotifierItem::setIcon(const QString& themeName, const QList<QImage>& images) {
  iconName_ = themeName;
  pixmaps_.clear();
  for (const QImage& image : images) {
    if (!image.isNull()) pixmaps_.append(pixmapOf(image));
  }
  // Emitted after both members are replaced, since a host reacts by reading the properties back.
  emit NewIcon();
  emit NewToolTip();  // it shows the icon too
}

SniToolTip StatusNotifierItem::toolTip() const {
  return {.iconName = iconName_, .pixmaps = {}, .title = tray_.toolTip(), .text = {}};
}

void StatusNotifierItem::followToolTip() {
  const QString now = tray_.toolTip();
  // The model's signal covers more than the tooltip, so only a real change of text is passed on.
  if (now == lastToolTip_) return;
  lastToolTip_ = now;
  emit NewToolTip();
}

void StatusNotifierItem::ContextMenu(int x, int y) { emit contextMenuRequested(QPoint(x, y)); }

void StatusNotifierItem::Activate(int x, int y) { emit activateRequested(QPoint(x, y)); }

void StatusNotifierItem::SecondaryActivate(int /*x*/, int /*y*/) { tray_.triggerIfEnabled(TrayModel::Action::muteAll); }

void StatusNotifierItem::Scroll(int delta, const QString& orientation) {
  // message() is valid only during a D-Bus call. The sender's bus name tells hosts apart; direct
  // calls use an empty one.
  const QString host = calledFromDBus() ? message().service() : QString();
  const int angle = angleDeltaOf(host, delta, orientation);
  if (angle != 0) tray_.wheel(angle);
}

int StatusNotifierItem::angleDeltaOf(const QString& host, int delta, const QString& orientation) {
  // Sideways scrolling is ignored; the spelling of "vertical" may vary in case.
  if (delta == 0 || orientation.compare(QLatin1String("vertical"), Qt::CaseInsensitive) != 0) return 0;
  const bool known = angleHosts_.contains(host);
  // Plasma's tray spells it so, and counts in angle units.
  const bool angleUnits = known || orientation == QLatin1String("Vertical") || delta >= angleDeltaPerNotch ||
                          delta <= -angleDeltaPerNotch;
  if (angleUnits && !known) {
    // The list is bounded by dropping the host learned first, which is learned again at its next
    // telling delta.
    if (angleHosts_.size() >= maxAngleHosts) angleHosts_.removeFirst();
    angleHosts_.append(host);
  }
  constexpr int maxAngle = maxNotches * angleDeltaPerNotch;
  if (angleUnits) return std::clamp(delta, -maxAngle, maxAngle);
  // Notch counts have the opposite sign to angles, hence the minus. Clamping before negating and
  // multiplying keeps extreme deltas from overflowing.
  return -std::clamp(delta, -maxNotches, maxNotches) * angleDeltaPerNotch;
}

}  // namespace quorel
