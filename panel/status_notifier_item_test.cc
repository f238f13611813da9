#include "panel/status_notifier_item.h"

#include <climits>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "tests/panel/fake_connection.h"
#include "tests/panel/private_bus.h"
#include "tests/panel/tray_status.h"

namespace quorel {

// A StatusNotifierWatcher as a tray runs it, reduced to what an item uses: it notes who registers.
class FakeWatcher final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)
 public:
  explicit FakeWatcher(bool host = true) : host_(host) {}
  bool start(QDBusConnection c) {
    return c.registerObject(QString::fromLatin1(StatusNotifierItem::watcherPath), this,
                            QDBusConnection::ExportScriptableContents | QDBusConnection::ExportAllProperties) &&
           c.registerService(QString::fromLatin1(StatusNotifierItem::watcherService));
  }
  [[nodiscard]] bool hostRegistered() const { return host_; }
  [[nodiscard]] QStringList items() const { return registered; }
  [[nodiscard]] int protocolVersion() const { return 0; }

  Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString& service) {
    registered.append(service);
    emit StatusNotifierItemRegistered(service);
  }
  Q_SCRIPTABLE void RegisterStatusNotifierHost(const QString&) {}

  QStringList registered;

 signals:
  Q_SCRIPTABLE void StatusNotifierItemRegistered(const QString& service);

 private:
  bool host_;
};

// What a host receives of the item's signals.
class ItemSignals final : public QObject {
  Q_OBJECT
 public:
  QStringList names;
 public slots:
  void got(const QDBusMessage& m) { names.append(m.member()); }
};

namespace {

constexpr const char* itemInterface = "org.kde.StatusNotifierItem";

// The panel's side (the item on its own connection), a tray's watcher, and a host calling the item.
class StatusNotifierItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.started()) << bus.error().toStdString();
    ASSERT_TRUE(panelBus.isConnected() && host.isConnected());
  }

  QDBusMessage callItem(QDBusConnection& from, const QString& method, const QVariantList& args) {
    QDBusMessage m = QDBusMessage::createMethodCall(item.serviceName(), QString::fromLatin1(StatusNotifierItem::itemPath),
                                                    QString::fromLatin1(itemInterface), method);
    m.setArguments(args);
    return PrivateBus::call(from, m);
  }
  QVariant property(const QString& name) {
    QDBusMessage get = QDBusMessage::createMethodCall(item.serviceName(), QString::fromLatin1(StatusNotifierItem::itemPath),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QString::fromLatin1(itemInterface) << name;
    const QDBusMessage reply = PrivateBus::call(host, get);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << name.toStdString() << ": " << reply.errorMessage().toStdString();
    return reply.arguments().value(0).value<QDBusVariant>().variant();
  }
  void scrollFrom(QDBusConnection& from, int delta, const QString& orientation) {
    const QDBusMessage reply = callItem(from, QStringLiteral("Scroll"), {delta, orientation});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  }

  PrivateBus bus;
  QDBusConnection panelBus = bus.connect();
  QDBusConnection host = bus.connect();
  FakeConnection connection;
  PanelModel panel{connection};
  TrayModel tray{panel};
  StatusNotifierItem item{tray, panelBus};
};

// An item registers with the watcher that runs, with one that starts later, and again with the
// next one when the tray restarts.
TEST_F(StatusNotifierItemTest, RegistersWithEachWatcher) {
  EXPECT_FALSE(StatusNotifierItem::hostAvailable(panelBus));
  ASSERT_TRUE(item.start()) << item.error().toStdString();
  const QRegularExpression name(QStringLiteral("^org\\.kde\\.StatusNotifierItem-%1-[0-9]+$").arg(QCoreApplication::applicationPid()));
  EXPECT_TRUE(name.match(item.serviceName()).hasMatch()) << item.serviceName().toStdString();
  EXPECT_TRUE(host.interface()->isServiceRegistered(item.serviceName()).value());

  auto first = std::make_unique<FakeWatcher>();
  QDBusConnection trayBus = bus.connect();
  ASSERT_TRUE(first->start(trayBus));
  ASSERT_TRUE(eventually([&] { return !first->registered.isEmpty(); }));
  EXPECT_EQ(first->registered, QStringList{item.serviceName()});
  EXPECT_TRUE(StatusNotifierItem::hostAvailable(panelBus));

  // The tray ends (its connection closes) and starts again.
  first.reset();
  ASSERT_TRUE(bus.disconnect(trayBus));
  FakeWatcher second;
  QDBusConnection nextTrayBus = bus.connect();
  ASSERT_TRUE(second.start(nextTrayBus));
  ASSERT_TRUE(eventually([&] { return !second.registered.isEmpty(); }));
  EXPECT_EQ(second.registered, QStringList{item.serviceName()});
}

TEST_F(StatusNotifierItemTest, AHostIsThereOnlyWhenTheWatcherSaysSo) {
  EXPECT_FALSE(StatusNotifierItem::watcherRuns(panelBus));
  FakeWatcher lonely(false);  // a watcher whose tray is not up (yet)
  QDBusConnection trayBus = bus.connect();
  ASSERT_TRUE(lonely.start(trayBus));
  EXPECT_TRUE(StatusNotifierItem::watcherRuns(panelBus));
  EXPECT_FALSE(StatusNotifierItem::hostAvailable(panelBus));
  ASSERT_TRUE(bus.disconnect(trayBus));
  FakeWatcher shown;
  QDBusConnection nextTrayBus = bus.connect();
  ASSERT_TRUE(shown.start(nextTrayBus));
  EXPECT_TRUE(StatusNotifierItem::hostAvailable(panelBus));
}

// What a host reads to draw the item: names, the menu's path, the icon's pictures (ARGB32 in
// network byte order) and a tooltip that follows the mixer, announced with NewToolTip.
TEST_F(StatusNotifierItemTest, PropertiesReadBackOverTheBus) {
  QImage picture(2, 1, QImage::Format_ARGB32);
  picture.setPixel(0, 0, qRgba(0xff, 0x00, 0x00, 0x80));
  picture.setPixel(1, 0, qRgba(0x00, 0xff, 0x00, 0xff));
  item.setIcon(QStringLiteral("quorel-panel"), {picture});
  ASSERT_TRUE(item.start()) << item.error().toStdString();

  struct Case {
    const char* name;
    QVariant value;
  };
  const Case cases[] = {
      {"Category", "Hardware"},     {"Id", "quorel-panel"},   {"Title", "Quorel"},
      {"Status", "Active"},         {"ItemIsMenu", false},    {"IconName", "quorel-panel"},
      {"WindowId", 0},              {"AttentionIconName", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(property(QString::fromLatin1(c.name)), c.value);
  }
  const QString menu = qdbus_cast<QDBusObjectPath>(property(QStringLiteral("Menu"))).path();
  EXPECT_EQ(menu, DbusMenu::defaultPath);
  // The menu is there, on the item's name.
  QDBusMessage layout = QDBusMessage::createMethodCall(item.serviceName(), menu, QStringLiteral("com.canonical.dbusmenu"),
                                                       QStringLiteral("GetLayout"));
  layout << 0 << -1 << QStringList();
  EXPECT_EQ(PrivateBus::call(host, layout).type(), QDBusMessage::ReplyMessage);

  const auto pixmaps = qdbus_cast<QList<SniIconPixmap>>(property(QStringLiteral("IconPixmap")));
  ASSERT_EQ(pixmaps.size(), 1);
  EXPECT_EQ(pixmaps[0].width, 2);
  EXPECT_EQ(pixmaps[0].height, 1);
  EXPECT_EQ(pixmaps[0].argb, QByteArray::fromHex("80ff0000ff00ff00"));

  ItemSignals heard;
  ASSERT_TRUE(host.connect(item.serviceName(), QString::fromLatin1(StatusNotifierItem::itemPath), QString::fromLatin1(itemInterface),
                           QStringLiteral("NewToolTip"), &heard, SLOT(got(QDBusMessage))));
  auto tip = qdbus_cast<SniToolTip>(property(QStringLiteral("ToolTip")));
  EXPECT_EQ(tip.title, "Quorel: the mixer is not running");
  EXPECT_EQ(tip.iconName, "quorel-panel");
  connection.up();
  connection.push(trayStatus({.secondPlaying = true}));
  ASSERT_TRUE(eventually([&] { return heard.names.size() == 1; }));
  tip = qdbus_cast<SniToolTip>(property(QStringLiteral("ToolTip")));
  EXPECT_EQ(tip.title, "Quorel: 2 playing");
  // The same tip again: no signal.
  connection.push(trayStatus({.secondPlaying = true}));
  property(QStringLiteral("ToolTip"));
  QCoreApplication::processEvents();
  EXPECT_EQ(heard.names.size(), 1);
}

// The wheel over the icon steps the front application's volume by the key step a notch, in the
// units each kind of host sends: Qt's angle delta, positive up (Plasma, LXQt), or whole steps,
// positive down (waybar, GNOME's AppIndicator extension). Horizontal scrolls do nothing.
TEST_F(StatusNotifierItemTest, ScrollStepsTheFrontApplication) {
  ASSERT_TRUE(item.start()) << item.error().toStdString();
  connection.up();
  connection.push(trayStatus({.keyStep = 5}));
  QDBusConnection qtHost = bus.connect(), gtkHost = bus.connect(), plasma = bus.connect(), odd = bus.connect();
  struct Case {
    const char* name;
    QDBusConnection* from;
    int delta;
    const char* orientation;
    std::vector<std::string> sent;
  };
  const std::string up5 = R"({"link":"up?app=front&by=5"})";
  const Case cases[] = {
      {"a notch up", &qtHost, 120, "vertical", {up5}},
      {"two notches down", &qtHost, -240, "vertical", {R"({"link":"down?app=front&by=10"})"}},
      {"half a notch", &qtHost, 60, "vertical", {}},
      {"the other half", &qtHost, 60, "vertical", {up5}},
      {"sideways", &qtHost, 120, "horizontal", {}},
      {"a step up", &gtkHost, -1, "vertical", {up5}},
      {"two steps down", &gtkHost, 2, "vertical", {R"({"link":"down?app=front&by=10"})"}},
      {"sideways, stepwise", &gtkHost, 1, "horizontal", {}},
      {"Plasma: a quarter notch", &plasma, 30, "Vertical", {}},
      {"Plasma: the rest of it", &plasma, 90, "Vertical", {up5}},
      {"no orientation", &plasma, 120, "diagonal", {}},
      {"nonsense up, bounded", &odd, INT_MAX, "vertical", {R"({"link":"up?app=front&by=25"})"}},
      {"nonsense down, bounded", &odd, INT_MIN, "vertical", {R"({"link":"down?app=front&by=25"})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    connection.sent.clear();
    scrollFrom(*c.from, c.delta, QString::fromLatin1(c.orientation));
    EXPECT_EQ(connection.sent, c.sent);
  }
}

// The primary button opens the flyout, a host without the D-Bus menu asks for the QMenu, and the
// middle button mutes all once there is a mixer.
TEST_F(StatusNotifierItemTest, ClicksReachTheFlyoutTheMenuAndMuteAll) {
  ASSERT_TRUE(item.start()) << item.error().toStdString();
  QSignalSpy flyout(&item, &StatusNotifierItem::activateRequested);
  QSignalSpy menu(&item, &StatusNotifierItem::contextMenuRequested);
  callItem(host, QStringLiteral("Activate"), {10, 20});
  callItem(host, QStringLiteral("ContextMenu"), {30, 40});
  ASSERT_EQ(flyout.count(), 1);
  EXPECT_EQ(flyout[0][0].toPoint(), QPoint(10, 20));
  ASSERT_EQ(menu.count(), 1);
  EXPECT_EQ(menu[0][0].toPoint(), QPoint(30, 40));

  callItem(host, QStringLiteral("SecondaryActivate"), {0, 0});
  EXPECT_TRUE(connection.sent.empty());  // no mixer
  connection.up();
  connection.push(trayStatus({}));
  connection.sent.clear();
  callItem(host, QStringLiteral("SecondaryActivate"), {0, 0});
  EXPECT_EQ(connection.sent, (std::vector<std::string>{R"({"link":"mute-all?value=on"})"}));
}

}  // namespace
}  // namespace quorel

#include "status_notifier_item_test.moc"
