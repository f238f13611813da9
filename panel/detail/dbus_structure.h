// D-Bus structures written and read field by field, for the QDBusArgument operators of the tray's
// records (a structure "(ia{sv})" is its fields in order between beginStructure and endStructure).
//
//   QDBusArgument& operator<<(QDBusArgument& arg, const DbusMenuItem& item) {
//     return detail::putStructure(arg, item.id, item.properties);     // -> "(ia{sv})"
//   }
//   const QDBusArgument& operator>>(const QDBusArgument& arg, DbusMenuItem& item) {
//     return detail::takeStructure(arg, item.id, item.properties);
//   }
#pragma once

#include <QDBusArgument>

namespace quorel::detail {

template <class... Fields>
QDBusArgument& putStructure(QDBusArgument& arg, const Fields&... fields) {
  arg.beginStructure();
  (arg << ... << fields);
  arg.endStructure();
  return arg;
}

template <class... Fields>
const QDBusArgument& takeStructure(const QDBusArgument& arg, Fields&... fields) {
  arg.beginStructure();
  (arg >> ... >> fields);
  arg.endStructure();
  return arg;
}

}  // namespace quorel::detail
