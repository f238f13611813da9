// `DbusMenu`: the tray icon's right-click menu published on the session bus as a
// com.canonical.dbusmenu object, the form in which a StatusNotifierItem host (KDE Plasma, waybar's
// tray, GNOME's AppIndicator extension) draws an item's menu itself. Its items are TrayModel's
// entries; a change of text, check mark or state is announced with ItemsPropertiesUpdated and a
// new layout revision (LayoutUpdated), and a host's "clicked" event carries out the entry.
//
//   DbusMenu menu(tray);
//   menu.publish(QDBusConnection::sessionBus());   // -> true: the menu is at /MenuBar
//   // a host's GetLayout(0, -1, []) -> (1, (0, {children-display: submenu}, [
//   //     (1, {label: "Open Quorel", …}), (2, {label: "Mute all", toggle-type: checkmark, …}),
//   //     (3, {label: "Sleep in 30 minutes"}), (4, {label: "Quiet hours", …}),
//   //     (105, {type: separator}), (5, {label: "Quit"})]))
//   // a host's Event(2, "clicked", 0, t) -> the mixer is asked to mute all
//
// Item ids stay the same for an entry whatever its text: 1 + its TrayModel::Action, and 100 + that
// for the separator above it; 0 is the root. The D-Bus structures below are what the methods and
// signals carry (a host's side reads them with the same operators).
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "panel/tray_model.h"

namespace quorel {

// A menu item with the items below it: (ia{sv}av), each child a variant holding one of these.
struct DbusMenuLayout {
  int id = 0;
  QVariantMap properties;
  QList<DbusMenuLayout> children;
};

// An item's properties: (ia{sv}).
struct DbusMenuItem {
  int id = 0;
  QVariantMap properties;
};

// Names of an item's properties: (ias).
struct DbusMenuItemKeys {
  int id = 0;
  QStringList names;
};

// One event of EventGroup: (isvu).
struct DbusMenuEvent {
  int id = 0;
  QString eventId;
  QDBusVariant data;
  uint timestamp = 0;
};

QDBusArgument& operator<<(QDBusArgument& arg, const DbusMenuLayout& layout);
const QDBusArgument& operator>>(const QDBusArgument& arg, DbusMenuLayout& layout);
QDBusArgument& operator<<(QDBusArgument& arg, const DbusMenuItem& item);
const QDBusArgument& operator>>(const QDBusArgument& arg, DbusMenuItem& item);
QDBusArgument& operator<<(QDBusArgument& arg, const DbusMenuItemKeys& keys);
const QDBusArgument& operator>>(const QDBusArgument& arg, DbusMenuItemKeys& keys);
QDBusArgument& operator<<(QDBusArgument& arg, const DbusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& arg, DbusMenuEvent& event);

// Registers the structures above with Qt's D-Bus type system; done by DbusMenu's constructor,
// needed before reading them from a reply otherwise. Repeated calls do nothing.
void registerDbusMenuTypes();

class DbusMenu final : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
  Q_PROPERTY(uint Version READ version)
  Q_PROPERTY(QString TextDirection READ textDirection)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

 public:
  static constexpr const char* defaultPath = "/MenuBar";
  static constexpr int rootId = 0;
  static constexpr int separatorIdOffset = 100;

  explicit DbusMenu(TrayModel& tray, QObject* parent = nullptr);
  ~DbusMenu() override;

  // Puts the menu on `bus` at `path` (the methods, properties and signals of
  // com.canonical.dbusmenu). False when the bus is not connected or the path is taken.
  bool publish(QDBusConnection bus, const QString& path = QString::fromLatin1(defaultPath));
  // The revision GetLayout reports: 1 at first, one more on each change of the items.
  [[nodiscard]] uint revision() const { return revision_; }
  // The id of an entry's item (1 + its action), and of the separator above it.
  [[nodiscard]] static int idOf(TrayModel::Action action) { return static_cast<int>(action) + 1; }
  [[nodiscard]] static int separatorIdOf(TrayModel::Action action) { return separatorIdOffset + idOf(action); }

  [[nodiscard]] uint version() const { return 3; }
  [[nodiscard]] QString textDirection() const;
  [[nodiscard]] QString status() const { return QStringLiteral("normal"); }
  [[nodiscard]] QStringList iconThemePath() const { return {}; }

  // com.canonical.dbusmenu's methods, as a host calls them. An unknown id is answered with an
  // InvalidArgs error (GetLayout, GetProperty, Event) or listed among the errors (the group forms).
  // (Qt's D-Bus finds the types of exported methods by name: the structures are named in full.)
  Q_SCRIPTABLE uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames, quorel::DbusMenuLayout& layout);
  Q_SCRIPTABLE QList<quorel::DbusMenuItem> GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames);
  Q_SCRIPTABLE QDBusVariant GetProperty(int id, const QString& name);
  // "clicked" on an enabled entry carries it out; other events ("hovered", "opened", "closed")
  // and clicks on the root, a separator or a disabled entry do nothing.
  Q_SCRIPTABLE void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
  Q_SCRIPTABLE QList<int> EventGroup(const QList<quorel::DbusMenuEvent>& events);
  // Always false: the items are kept up to date as the model changes.
  Q_SCRIPTABLE bool AboutToShow(int id);
  Q_SCRIPTABLE QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

 signals:
  Q_SCRIPTABLE void ItemsPropertiesUpdated(const QList<quorel::DbusMenuItem>& updatedProps,
                                           const QList<quorel::DbusMenuItemKeys>& removedProps);
  Q_SCRIPTABLE void LayoutUpdated(uint revision, int parent);

 private:
  struct Row {
    int id = 0;
    TrayModel::Action action{};
    bool separator = false;
    QVariantMap properties;
  };
  [[nodiscard]] std::vector<Row> rowsNow() const;
  [[nodiscard]] const Row* row(int id) const;
  [[nodiscard]] QVariantMap propertiesOf(int id) const;  // the root's or a row's; empty for none
  [[nodiscard]] bool known(int id) const { return id == rootId || row(id) != nullptr; }
  // Carries out a click; false for an unknown id.
  bool click(int id);
  // Answers the D-Bus call being handled with an InvalidArgs error (nothing when called directly).
  void fail(const QString& why);
  void refresh();

  TrayModel& tray_;
  std::vector<Row> rows_;
  uint revision_ = 1;
  QDBusConnection bus_{QString()};
  QString path_;
};

}  // namespace quorel

Q_DECLARE_METATYPE(quorel::DbusMenuLayout)
Q_DECLARE_METATYPE(quorel::DbusMenuItem)
Q_DECLARE_METATYPE(quorel::DbusMenuItemKeys)
Q_DECLARE_METATYPE(quorel::DbusMenuEvent)
