/*
 * Exercises the tray menu across a private bus: the fixture publishes it on one connection and
 * calls it from another, so arguments and answers go through D-Bus marshalling in both directions.
 * Statuses pushed into the fake connection change the panel's model, and with it the tray's
 * entries and the menu. The tests then look at three outlets: the replies to a host's calls, the
 * signals a host receives, and the requests recorded in `connection.sent`. A test that needs
 * enabled entries calls `connection.up()` and pushes a status first.
 */
#include "panel/dbus_menu.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "tests/panel/fake_connection.h"
#include "tests/panel/private_bus.h"
#include "tests/panel/tray_status.h"

namespace quorel {

// What a host receives of a signal, in order.
class SignalLog final : public QObject {
  Q_OBJECT
 public:
  // In order of arrival, which AChangedMenuIsAnnounced relies on to tell the two signals apart by
  // index.
  QList<QDBusMessage> messages;
 public slots:
  // Taking the whole message lets one slot serve signals with different arguments. It is connected
  // by its name in SLOT(), so renaming it breaks the connection at run time, not at compile time.
  void got(const QDBusMessage& m) { messages.append(m); }
};

namespace {

// Must equal the "D-Bus Interface" class info of DbusMenu, under which its methods and signals are
// exported.
constexpr const char* menuInterface = "com.canonical.dbusmenu";

// A structure in a reply arrives as a QDBusArgument still to be demarshalled, which
// QVariant::value alone would not unpack; qdbus_cast runs the operator>> of T, and also accepts a
// plain value.
template <class T>
T read(const QVariant& v) {
  return qdbus_cast<T>(v);
}

// The tray's menu on a connection of the private bus, and a host calling it from another.
class DbusMenuTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test's body from running, so no test calls a menu that is not
  // on the bus.
  void SetUp() override {
    ASSERT_TRUE(bus.started()) << bus.error().toStdString();
    ASSERT_TRUE(panelBus.isConnected() && host.isConnected());
    ASSERT_TRUE(menu.publish(panelBus));
  }

  QDBusMessage call(const QString& method, const QVariantList& args) {
    // Addressed to the connection's unique name, so the panel need not own a well-known one.
    QDBusMessage m = QDBusMessage::createMethodCall(panelBus.baseService(), QString::fromLatin1(DbusMenu::defaultPath),
                                                    QString::fromLatin1(menuInterface), method);
    m.setArguments(args);
    return PrivateBus::call(host, m);
  }
  // GetLayout's answer: its revision and the tree.
  std::pair<uint, DbusMenuLayout> layout(int parent = 0, int depth = -1, const QStringList& names = {}) {
    // The types must marshal to GetLayout's own parameters (two ints and a string list), since Qt
    // picks the method by its signature.
    const QDBusMessage reply = call(QStringLiteral("GetLayout"), {parent, depth, names});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    // An error reply carries no such pair: the caller then gets revision 0 and an empty tree, and
    // nothing is indexed out of range.
    if (reply.arguments().size() != 2) return {};
    // The method's return value comes first in a reply, its reference parameter after it.
    return {reply.arguments()[0].toUInt(), read<DbusMenuLayout>(reply.arguments()[1])};
  }
  // A D-Bus variant cannot be sent empty, so events that have no data to give carry the integer 0.
  static QDBusVariant noData() { return QDBusVariant(QVariant(0)); }

  // The order of these members matters: each is built from ones above it, and destruction runs the
  // other way, so the menu goes before the tray it refers to and the connections before the bus.
  PrivateBus bus;
  QDBusConnection panelBus = bus.connect();
  QDBusConnection host = bus.connect();
  FakeConnection connection;
  PanelModel panel{connection};
  TrayModel tray{panel};
  DbusMenu menu{tray};
};

// The menu a host draws is TrayModel's: each entry's text, state and check mark, the line above Quit.
TEST_F(DbusMenuTest, TheLayoutIsTheTraysMenu) {
  connection.up();
  connection.push(trayStatus({.allMuted = true, .sleepLeft = 12}));
  const auto [revision, root] = layout();
  EXPECT_EQ(root.id, 0);
  EXPECT_EQ(root.properties.value(QStringLiteral("children-display")).toString(), "submenu");

  // Built from the model's entries, so a new or reworded entry needs no change here; only the ids
  // and the form of the properties are fixed by the test.
  std::vector<DbusMenuLayout> expected;
  for (const TrayModel::Entry& e : tray.entries()) {
    // The line is an item of its own just before its entry: with Quit at id 5, its separator is
    // 105.
    if (e.separatorBefore) expected.push_back({.id = DbusMenu::separatorIdOf(e.action), .properties = {{"type", "separator"}}, .children = {}});
    QVariantMap p{{"label", e.text}, {"enabled", e.enabled}, {"visible", true}};
    // Entries without a check mark must lack both keys altogether, as the whole maps are compared
    // below.
    if (e.checkable) {
      p.insert("toggle-type", "checkmark");
      p.insert("toggle-state", e.checked ? 1 : 0);
    }
    expected.push_back({.id = DbusMenu::idOf(e.action), .properties = p, .children = {}});
  }
  // Fatal, because the loop indexes both lists by the same i.
  ASSERT_EQ(root.children.size(), static_cast<qsizetype>(expected.size()));
  ASSERT_GE(expected.size(), 3u);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(root.children[i].id, expected[i].id);
    EXPECT_EQ(root.children[i].properties, expected[i].properties);
    EXPECT_TRUE(root.children[i].children.isEmpty());
  }
  // The loop compares the menu with the model's own texts; these literals also pin down what the
  // model makes of the pushed status.
  EXPECT_EQ(root.children[1].properties.value("label").toString(), "Unmute all");
  EXPECT_EQ(root.children[2].properties.value("label").toString(), "Cancel sleep timer (12 min left)");

  // A depth of 0 is the item alone; a list of names keeps those; an unknown parent is an error.
  EXPECT_TRUE(layout(0, 0).second.children.isEmpty());
  // The asked-for parent becomes the root of the answer, so its own properties are on the returned
  // item.
  const DbusMenuLayout mute = layout(DbusMenu::idOf(TrayModel::Action::muteAll), -1, {"label"}).second;
  EXPECT_EQ(mute.properties, (QVariantMap{{"label", "Unmute all"}}));
  EXPECT_EQ(call(QStringLiteral("GetLayout"), {999, -1, QStringList()}).type(), QDBusMessage::ErrorMessage);
}

TEST_F(DbusMenuTest, PropertiesAndLookUps) {
  // Properties are read through the standard Properties interface, so `call`, which fixes the
  // menu's interface, does not fit; that interface goes in as the argument instead.
  QDBusMessage all = QDBusMessage::createMethodCall(panelBus.baseService(), QString::fromLatin1(DbusMenu::defaultPath),
                                                    QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
  all << QString::fromLatin1(menuInterface);
  const QDBusMessage props = PrivateBus::call(host, all);
  ASSERT_EQ(props.type(), QDBusMessage::ReplyMessage) << props.errorMessage().toStdString();
  const auto map = read<QVariantMap>(props.arguments()[0]);
  EXPECT_EQ(map.value("Version").toUInt(), 3u);
  EXPECT_EQ(map.value("Status").toString(), "normal");
  EXPECT_EQ(map.value("TextDirection").toString(), "ltr");
  // The list itself is empty, so only its presence is checked.
  EXPECT_TRUE(map.contains("IconThemePath"));

  const int mute = DbusMenu::idOf(TrayModel::Action::muteAll);
  struct Case {
    const char* name;
    QString method;
    QVariantList args;
    // Whether the reply must be a D-Bus error and not an ordinary answer.
    bool error;
  };
  const Case cases[] = {
      {"a property", "GetProperty", {mute, QStringLiteral("label")}, false},
      {"a property it lacks", "GetProperty", {mute, QStringLiteral("icon-name")}, true},
      {"an unknown item's property", "GetProperty", {999, QStringLiteral("label")}, true},
      {"about to show", "AboutToShow", {0}, false},
      {"about to show an unknown item", "AboutToShow", {999}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QDBusMessage reply = call(c.method, c.args);
    EXPECT_EQ(reply.type(), c.error ? QDBusMessage::ErrorMessage : QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  }
  // The value comes wrapped in a D-Bus variant and has to be unwrapped before it reads as a
  // string. No status has been pushed in this test, so the entry has its unmuted text.
  EXPECT_EQ(call("GetProperty", {mute, QStringLiteral("label")}).arguments().value(0).value<QDBusVariant>().variant().toString(),
            "Mute all");
  EXPECT_FALSE(call("AboutToShow", {0}).arguments().value(0).toBool());  // kept up to date: nothing to fetch

  // All items when no id is named; unknown ids are left out (GetGroupProperties), or listed
  // (AboutToShowGroup).
  const auto every = read<QList<DbusMenuItem>>(call("GetGroupProperties", {QVariant::fromValue(QList<int>()), QStringList()}).arguments().value(0));
  // With five entries and one line that makes 1 + 5 + 1 = 7 items.
  EXPECT_EQ(every.size(), 1 + static_cast<qsizetype>(tray.entries().size()) + 1);  // the root, the entries, a line
  const auto some = read<QList<DbusMenuItem>>(
      call("GetGroupProperties", {QVariant::fromValue(QList<int>{mute, 999}), QStringList{"label"}}).arguments().value(0));
  ASSERT_EQ(some.size(), 1);
  EXPECT_EQ(some[0].id, mute);
  EXPECT_EQ(some[0].properties, (QVariantMap{{"label", "Mute all"}}));
  const QDBusMessage group = call("AboutToShowGroup", {QVariant::fromValue(QList<int>{0, 999})});
  // Two lists come back: the returned ids first, then the unknown ones from `idErrors`.
  ASSERT_EQ(group.arguments().size(), 2);
  EXPECT_TRUE(read<QList<int>>(group.arguments()[0]).isEmpty());
  EXPECT_EQ(read<QList<int>>(group.arguments()[1]), QList<int>{999});
}

// A host's click carries out the entry, as the QMenu's would; other events and other items do not.
TEST_F(DbusMenuTest, AClickCarriesOutTheEntry) {
  QSignalSpy open(&tray, &TrayModel::openRequested);
  const int mute = DbusMenu::idOf(TrayModel::Action::muteAll);
  // The id is known, so the call succeeds even though the disabled entry does nothing.
  EXPECT_EQ(call("Event", {mute, QStringLiteral("clicked"), QVariant::fromValue(noData()), 0u}).type(), QDBusMessage::ReplyMessage);
  EXPECT_TRUE(connection.sent.empty());  // no mixer: the entry is disabled

  connection.up();
  connection.push(trayStatus({}));
  // Drops whatever connecting and the status caused to be sent, leaving only what clicks send.
  connection.sent.clear();
  struct Case {
    const char* name;
    int id;
    const char* event;
    // The exact requests expected, in order; an empty list means that none may be sent.
    std::vector<std::string> sent;
    int opened;
  };
  // The status has nothing muted, hence "value=on" for the mute entry. Opening shows up as the
  // tray's signal and sends the mixer nothing.
  const Case cases[] = {
      {"mute all", mute, "clicked", {R"({"link":"mute-all?value=on"})"}, 0},
      {"hovered", mute, "hovered", {}, 0},
      {"open", DbusMenu::idOf(TrayModel::Action::open), "clicked", {}, 1},
      {"the line", DbusMenu::separatorIdOf(TrayModel::Action::quit), "clicked", {}, 0},
      {"the root", 0, "clicked", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both records are emptied per case, or a request from the first row would count against the
    // next.
    connection.sent.clear();
    open.clear();
    // The timestamp is written 0u because the method takes a uint; an int would marshal to another
    // signature.
    const QDBusMessage reply = call("Event", {c.id, QString::fromLatin1(c.event), QVariant::fromValue(noData()), 0u});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(connection.sent, c.sent);
    EXPECT_EQ(open.count(), c.opened);
  }
  EXPECT_EQ(call("Event", {999, QStringLiteral("clicked"), QVariant::fromValue(noData()), 0u}).type(), QDBusMessage::ErrorMessage);

  // EventGroup: the known ones carried out, the unknown ids returned.
  connection.sent.clear();
  const QList<DbusMenuEvent> events{{.id = DbusMenu::idOf(TrayModel::Action::sleep30), .eventId = "clicked", .data = noData(), .timestamp = 0},
                                    {.id = 999, .eventId = "clicked", .data = noData(), .timestamp = 0}};
  const QDBusMessage group = call("EventGroup", {QVariant::fromValue(events)});
  ASSERT_EQ(group.type(), QDBusMessage::ReplyMessage) << group.errorMessage().toStdString();
  EXPECT_EQ(read<QList<int>>(group.arguments().value(0)), QList<int>{999});
  // The unknown id in the same group does not hold back the known entry.
  EXPECT_EQ(connection.sent, (std::vector<std::string>{R"({"link":"sleep?minutes=30"})"}));
}

// A change of the entries reaches the host: the changed items' properties and a new revision; a
// status that leaves the menu as it was sends nothing.
TEST_F(DbusMenuTest, AChangedMenuIsAnnounced) {
  SignalLog log;
  for (const char* name : {"LayoutUpdated", "ItemsPropertiesUpdated"}) {
    ASSERT_TRUE(host.connect(panelBus.baseService(), QString::fromLatin1(DbusMenu::defaultPath), QString::fromLatin1(menuInterface),
                             QString::fromLatin1(name), &log, SLOT(got(QDBusMessage))));
  }
  // The base for the count below. Being a round trip on the same connection, it also follows the
  // subscriptions.
  const uint first = layout().first;
  connection.up();
  connection.push(trayStatus({}));
  // Signals arrive asynchronously, so the test waits. Connecting and the first status together
  // give one announcement, which is two messages.
  ASSERT_TRUE(eventually([&] { return log.messages.size() == 2; }));  // the entries are enabled now
  log.messages.clear();

  connection.push(trayStatus({.allMuted = true, .sleepLeft = 12, .quiet = true}));
  ASSERT_TRUE(eventually([&] { return log.messages.size() == 2; }));
  const QDBusMessage properties = log.messages[0];
  const QDBusMessage updated = log.messages[1];
  EXPECT_EQ(properties.member(), "ItemsPropertiesUpdated");
  const auto items = read<QList<DbusMenuItem>>(properties.arguments().value(0));
  // Only the items that differ are listed, so Open, Quit and the line are absent.
  ASSERT_EQ(items.size(), 3);  // mute all, the sleep timer, quiet hours
  EXPECT_EQ(items[0].id, DbusMenu::idOf(TrayModel::Action::muteAll));
  EXPECT_EQ(items[0].properties.value("label").toString(), "Unmute all");
  EXPECT_EQ(items[0].properties.value("toggle-state").toInt(), 1);
  EXPECT_EQ(items[1].properties.value("label").toString(), "Cancel sleep timer (12 min left)");
  EXPECT_EQ(items[2].properties.value("toggle-state").toInt(), 1);
  EXPECT_EQ(updated.member(), "LayoutUpdated");
  const uint revision = updated.arguments().value(0).toUInt();
  // One step per announcement, not per item: the first enabled the entries, the second changed
  // three of them at once. Starting from 1, this is 3.
  EXPECT_EQ(revision, first + 2);
  // Parent 0 is the root, so the whole menu is announced as changed.
  EXPECT_EQ(updated.arguments().value(1).toInt(), 0);
  const auto [now, root] = layout();
  EXPECT_EQ(now, revision);
  ASSERT_GT(root.children.size(), 1);
  EXPECT_EQ(root.children[1].properties.value("label").toString(), "Unmute all");

  log.messages.clear();
  connection.push(trayStatus({.allMuted = true, .sleepLeft = 12, .quiet = true}));
  // The answer comes after any signal sent before it.
  EXPECT_EQ(layout().first, revision);
  // Delivers any slot calls still queued for `log`, so that an unwanted signal would be seen by
  // the next check.
  QCoreApplication::processEvents();
  EXPECT_TRUE(log.messages.isEmpty());
}

}  // namespace
}  // namespace quorel

#include "dbus_menu_test.moc"
