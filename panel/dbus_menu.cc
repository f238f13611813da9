/*
 * Offers the tray's entries as a menu over D-Bus, in the dbusmenu layout. `rows_` is a snapshot of
 * `tray_.entries()`: the constructor takes it, and `refresh` replaces it when the tray reports a
 * change, raising `revision_` and signalling the difference. Queries answer from that snapshot,
 * not from the tray, so a reply agrees with the revision last announced. Clicks take the opposite
 * way, from an item id through its row to the tray's action. The D-Bus types are registered in the
 * constructor, ahead of `publish`, because Qt can marshal them only after that.
 */
#include "panel/dbus_menu.h"

#include <algorithm>

#include <QDBusError>
#include <QDBusMetaType>
#include <QLocale>

#include "panel/detail/dbus_structure.h"

namespace quorel {

QDBusArgument& operator<<(QDBusArgument& arg, const DbusMenuLayout& layout) {
  arg.beginStructure();
  arg << layout.id << layout.properties;
  // D-Bus has no recursive types, so each child travels inside a variant and the signature stays
  // (ia{sv}av) at any depth.
  arg.beginArray(QMetaType::fromType<QDBusVariant>());
  for (const DbusMenuLayout& child : layout.children) arg << QDBusVariant(QVariant::fromValue(child));
  arg.endArray();
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DbusMenuLayout& layout) {
  arg.beginStructure();
  arg >> layout.id >> layout.properties;
  layout.children.clear();
  arg.beginArray();
  while (!arg.atEnd()) {
    QDBusVariant child;
    arg >> child;
    DbusMenuLayout item;
    // Read from a message the child is a QDBusArgument still; made here, the structure itself.
    const QVariant v = child.variant();
    if (v.metaType() == QMetaType::fromType<QDBusArgument>()) {
      v.value<QDBusArgument>() >> item;
    } else {
      item = v.value<DbusMenuLayout>();
    }
    layout.children.append(item);
  }
  arg.endArray();
  arg.endStructure();
  return arg;
}

// The order of the fields is the wire format; the reading operator has to name them in the same
// order. The same holds for the pairs below.
QDBusArgument& operator<<(QDBusArgument& arg, const DbusMenuItem& item) {
  return detail::putStructure(arg, item.id, item.properties);
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DbusMenuItem& item) {
  return detail::takeStructure(arg, item.id, item.properties);
}

QDBusArgument& operator<<(QDBusArgument& arg, const DbusMenuItemKeys& keys) {
  return detail::putStructure(arg, keys.id, keys.names);
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DbusMenuItemKeys& keys) {
  return detail::takeStructure(arg, keys.id, keys.names);
}

QDBusArgument& operator<<(QDBusArgument& arg, const DbusMenuEvent& event) {
  return detail::putStructure(arg, event.id, event.eventId, event.data, event.timestamp);
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DbusMenuEvent& event) {
  return detail::takeStructure(arg, event.id, event.eventId, event.data, event.timestamp);
}

void registerDbusMenuTypes() {
  // The initialiser of a function-local static runs once, so further menus skip the registration.
  static const bool once = [] {
    qDBusRegisterMetaType<DbusMenuLayout>();
    qDBusRegisterMetaType<DbusMenuItem>();
    qDBusRegisterMetaType<QList<DbusMenuItem>>();
    qDBusRegisterMetaType<DbusMenuItemKeys>();
    qDBusRegisterMetaType<QList<DbusMenuItemKeys>>();
    qDBusRegisterMetaType<DbusMenuEvent>();
    qDBusRegisterMetaType<QList<DbusMenuEvent>>();
    return true;
  }();
  (void)once;
}

namespace {

// In dbusmenu labels an underscore marks the access key and two stand for one; the entries' texts
// are shown as they are.
QString labelOf(const QString& text) {
  QString label = text;
  return label.replace(u'_', QStringLiteral("__"));
}

// An empty `names` asks for every property. Names the item lacks are left out silently: a
// separator filtered by "label" gives an empty map.
QVariantMap only(const QVariantMap& properties, const QStringList& names) {
  if (names.isEmpty()) return properties;
  QVariantMap kept;
  for (const QString& name : names) {
    if (auto it = properties.find(name); it != properties.end()) kept.insert(name, *it);
  }
  return kept;
}

}  // namespace

// `rowsNow` reads `tray_`, so `tray_` must stay declared ahead of `rows_` in the class.
DbusMenu::DbusMenu(TrayModel& tray, QObject* parent) : QObject(parent), tray_(tray), rows_(rowsNow()) {
  registerDbusMenuTypes();
  connect(&tray_, &TrayModel::changed, this, &DbusMenu::refresh);
}

DbusMenu::~DbusMenu() {
  // `path_` is set only once registration has succeeded; empty means there is nothing to withdraw.
  if (!path_.isEmpty()) bus_.unregisterObject(path_);
}

bool DbusMenu::publish(QDBusConnection bus, const QString& path) {
  if (!bus.isConnected()) return false;
  if (!bus.registerObject(path, this, QDBusConnection::ExportScriptableContents)) {
    return false;
  }
  bus_ = bus;
  path_ = path;
  return true;
}

void DbusMenu::fail(const QString& why) {
  // An error reply is possible only while a D-Bus call is being handled. It replaces the method's
  // return value, so what callers return after `fail` matters only to direct C++ calls.
  if (calledFromDBus()) sendErrorReply(QDBusError::InvalidArgs, why);
}

QString DbusMenu::textDirection() const {
  return QLocale().textDirection() == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr");
}

// An entry with `separatorBefore` gives two rows, the separator first. Ids come from the action,
// not the position, so an entry keeps its id when others appear or go.
std::vector<DbusMenu::Row> DbusMenu::rowsNow() const {
  std::vector<Row> rows;
  for (const TrayModel::Entry& e : tray_.entries()) {
    if (e.separatorBefore) {
      rows.push_back({.id = separatorIdOf(e.action),
                      .action = e.action,
                      .separator = true,
                      .properties = {{QStringLiteral("type"), QStringLiteral("separator")}}});
    }
    QVariantMap p{{QStringLiteral("label"), labelOf(e.text)},
                  {QStringLiteral("enabled"), e.enabled},
                  {QStringLiteral("visible"), true}};
    if (e.checkable) {
      p.insert(QStringLiteral("toggle-type"), QStringLiteral("checkmark"));
      p.insert(QStringLiteral("toggle-state"), e.checked ? 1 : 0);
    }
    rows.push_back({.id = idOf(e.action), .action = e.action, .separator = false, .properties = p});
  }
  return rows;
}

// The pointer leads into `rows_` and is valid only until `refresh` replaces them. The root has no
// row, so it gives null just as an unknown id does.
const DbusMenu::Row* DbusMenu::row(int id) const {
  auto it = std::find_if(rows_.begin(), rows_.end(), [id](const Row& r) { return r.id == id; });
  return it == rows_.end() ? nullptr : &*it;
}

QVariantMap DbusMenu::propertiesOf(int id) const {
  if (id == rootId) return {{QStringLiteral("children-display"), QStringLiteral("submenu")}};
  const Row* r = row(id);
  return r ? r->properties : QVariantMap();
}

// With two entries, the second with a separator before it, the root at depth 1 has three children;
// any other known item has none at any depth.
uint DbusMenu::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames, DbusMenuLayout& layout) {
  if (!known(parentId)) {
    fail(QStringLiteral("no menu item %1").arg(parentId));
    return 0;
  }
  layout = {.id = parentId, .properties = only(propertiesOf(parentId), propertyNames), .children = {}};
  // The entries are the root's only children; a depth of 0 asks for the item alone, -1 for all.
  if (parentId == rootId && recursionDepth != 0) {
    for (const Row& r : rows_) layout.children.append({.id = r.id, .properties = only(r.properties, propertyNames), .children = {}});
  }
  return revision_;
}

// Unknown ids are skipped without an error, so the answer may be shorter than the request.
QList<DbusMenuItem> DbusMenu::GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames) {
  QList<DbusMenuItem> items;
  auto add = [&](int id) { items.append({.id = id, .properties = only(propertiesOf(id), propertyNames)}); };
  if (ids.isEmpty()) {
    add(rootId);
    for (const Row& r : rows_) add(r.id);
    return items;
  }
  for (int id : ids) {
    if (known(id)) add(id);
  }
  return items;
}

QDBusVariant DbusMenu::GetProperty(int id, const QString& name) {
  const QVariantMap p = propertiesOf(id);
  auto it = p.find(name);
  if (!known(id) || it == p.end()) {
    fail(QStringLiteral("menu item %1 has no property %2").arg(id).arg(name));
    // An invalid QVariant cannot be marshalled, hence a 0 as filler.
    return QDBusVariant(QVariant(0));
  }
  return QDBusVariant(*it);
}

// True says that the id is known, not that something was triggered: the root and separators give
// true and do nothing.
bool DbusMenu::click(int id) {
  if (!known(id)) return false;
  const Row* r = row(id);
  if (r && !r->separator) tray_.triggerIfEnabled(r->action);
  return true;
}

void DbusMenu::Event(int id, const QString& eventId, const QDBusVariant& /*data*/, uint /*timestamp*/) {
  if (!known(id)) {
    fail(QStringLiteral("no menu item %1").arg(id));
    return;
  }
  // Other events, such as hovering, are accepted and ignored.
  if (eventId == QLatin1String("clicked")) click(id);
}

// Unknown ids are collected for the reply and do not stop the events after them.
QList<int> DbusMenu::EventGroup(const QList<DbusMenuEvent>& events) {
  QList<int> idErrors;
  for (const DbusMenuEvent& e : events) {
    if (!known(e.id)) {
      idErrors.append(e.id);
    } else if (e.eventId == QLatin1String("clicked")) {
      click(e.id);
    }
  }
  return idErrors;
}

bool DbusMenu::AboutToShow(int id) {
  if (!known(id)) fail(QStringLiteral("no menu item %1").arg(id));
  // False tells the host that it needs no new layout before showing: changes are already announced
  // by `refresh`.
  return false;
}

QList<int> DbusMenu::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
  idErrors.clear();
  for (int id : ids) {
    if (!known(id)) idErrors.append(id);
  }
  return {};
}

void DbusMenu::refresh() {
  std::vector<Row> now = rowsNow();
  QList<DbusMenuItem> updated;
  bool sameItems = now.size() == rows_.size();
  // Ids are compared place by place, so an added, removed or moved item ends the loop as a layout
  // change, and whatever `updated` holds by then is not sent.
  for (std::size_t i = 0; sameItems && i < now.size(); ++i) {
    if (now[i].id != rows_[i].id) {
      sameItems = false;
    } else if (now[i].properties != rows_[i].properties) {
      updated.append({.id = now[i].id, .properties = now[i].properties});
    }
  }
  if (sameItems && updated.isEmpty()) return;  // the status changed, not the menu
  // Rows and revision change before the signals go out, so a handler that asks for the layout gets
  // the new one.
  rows_ = std::move(now);
  ++revision_;
  // Every property of an item is sent with it, so none is ever removed.
  if (sameItems) emit ItemsPropertiesUpdated(updated, {});
  // Sent in both cases, since the revision has moved in both: one changed label at revision 4
  // gives an update with one item, then revision 5 for the root.
  emit LayoutUpdated(revision_, rootId);
}

}  // namespace quorel
