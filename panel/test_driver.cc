#include "panel/test_driver.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include <QAccessible>
#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMetaEnum>
#include <QMetaMethod>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

namespace quorel {

namespace {

QByteArray error(const QString& why) {
  return QJsonDocument(QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), why}})
      .toJson(QJsonDocument::Compact);
}

}  // namespace

bool TestDriver::wanted() { return qEnvironmentVariable(variable) == QStringLiteral("1"); }

TestDriver::TestDriver(PanelModel& model, MixerConnection& connection, QWindow& window, QObject* parent)
    : QObject(parent), model_(model), window_(window), input_(STDIN_FILENO, QSocketNotifier::Read) {
  connect(&input_, &QSocketNotifier::activated, this, &TestDriver::readInput);
  connect(&connection, &MixerConnection::lineSent, this, &TestDriver::lineSent);
  if (auto* quick = qobject_cast<QQuickWindow*>(&window_)) {
    connect(quick, &QQuickWindow::frameSwapped, this, &TestDriver::frameDrawn, Qt::QueuedConnection);
  }
}

void TestDriver::frameDrawn() {
  if (firstFrameSaid_ || !model_.connected() || model_.apps()->rowCount() == 0) return;
  firstFrameSaid_ = true;
  print("{\"firstFrame\":" + QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + "}");
}

void TestDriver::lineSent(const std::string& line) {
  if (!trace_) return;
  const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  const QJsonObject out{{QStringLiteral("sent"), QString::fromStdString(line)},
                        {QStringLiteral("at"), static_cast<qint64>(at.count())}};
  print(QJsonDocument(out).toJson(QJsonDocument::Compact));
}

void TestDriver::print(const QByteArray& line) {
  const QByteArray out = line + '\n';
  std::fwrite(out.constData(), 1, static_cast<std::size_t>(out.size()), stdout);
  std::fflush(stdout);
}

void TestDriver::readInput() {
  char chunk[4096];
  const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
  if (n <= 0) {
    input_.setEnabled(false);  // the test closed its end
    return;
  }
  buffer_.append(chunk, n);
  for (qsizetype end = buffer_.indexOf('\n'); end >= 0; end = buffer_.indexOf('\n')) {
    const QByteArray line = buffer_.left(end).trimmed();
    buffer_.remove(0, end + 1);
    if (line.isEmpty()) continue;
    print(answer(line));
  }
}

QByteArray TestDriver::answer(const QByteArray& line) {
  QJsonParseError parse{};
  const QJsonObject request = QJsonDocument::fromJson(line, &parse).object();
  if (parse.error != QJsonParseError::NoError) return error(parse.errorString());
  if (request.value(QStringLiteral("dump")).toBool()) return dump();
  if (request.contains(QStringLiteral("show"))) {
    window_.setVisible(request.value(QStringLiteral("show")).toBool());
    return QByteArrayLiteral(R"({"ok":true})");
  }
  if (request.contains(QStringLiteral("trace"))) {
    trace_ = request.value(QStringLiteral("trace")).toBool();
    return QByteArrayLiteral(R"({"ok":true})");
  }
  if (request.contains(QStringLiteral("tabWalk"))) return tabWalk(request.value(QStringLiteral("tabWalk")).toInt());
  const QString name = request.value(QStringLiteral("call")).toString();
  const QString on = request.value(QStringLiteral("on")).toString(QStringLiteral("model"));
  QObject* target = on == QStringLiteral("model")      ? static_cast<QObject*>(&model_)
                    : on == QStringLiteral("settings") ? static_cast<QObject*>(model_.settings())
                    : on == QStringLiteral("eq")       ? static_cast<QObject*>(model_.settings()->eq())
                    : on == QStringLiteral("systemEq") ? static_cast<QObject*>(model_.systemEq())
                                                       : nullptr;
  if (!target) return error(QStringLiteral("no object named %1").arg(on));
  const QJsonArray args = request.value(QStringLiteral("args")).toArray();
  constexpr int mostArguments = 4;
  if (args.size() > mostArguments) return error(QStringLiteral("too many arguments"));
  const QMetaObject* meta = target->metaObject();
  for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
    const QMetaMethod method = meta->method(i);
    if (method.name() != name.toUtf8() || method.parameterCount() != args.size()) continue;
    // Each argument converted to the parameter's type; kept alive for the call.
    QVariant values[mostArguments];
    QGenericArgument passed[mostArguments];
    bool converted = true;
    for (int a = 0; a < static_cast<int>(args.size()); ++a) {
      values[a] = args[a].toVariant();
      converted = converted && values[a].convert(method.parameterMetaType(a));
      passed[a] = QGenericArgument(method.parameterMetaType(a).name(), values[a].constData());
    }
    if (!converted) continue;
    if (!method.invoke(target, Qt::DirectConnection, passed[0], passed[1], passed[2], passed[3])) {
      return error(QStringLiteral("%1 failed").arg(name));
    }
    return QByteArrayLiteral(R"({"ok":true})");
  }
  return error(QStringLiteral("no method %1 taking %2 arguments on %3").arg(name).arg(args.size()).arg(on));
}

QByteArray TestDriver::tabWalk(int presses) {
  auto* quick = qobject_cast<QQuickWindow*>(&window_);
  if (!quick) return error(QStringLiteral("not a Qt Quick window"));
  QAccessible::setActive(true);  // the interfaces assistive tools read
  window_.requestActivate();
  QCoreApplication::processEvents();
  const QMetaEnum roles = QMetaEnum::fromType<QAccessible::Role>();
  QJsonArray stops;
  for (int i = 0; i < presses; ++i) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier);
    QCoreApplication::sendEvent(quick, &press);
    QCoreApplication::sendEvent(quick, &release);
    QCoreApplication::processEvents();
    QQuickItem* item = quick->activeFocusItem();
    QJsonObject stop{{QStringLiteral("type"), item ? QString::fromLatin1(item->metaObject()->className()) : QString()}};
    if (QAccessibleInterface* a = item ? QAccessible::queryAccessibleInterface(item) : nullptr) {
      stop.insert(QStringLiteral("name"), a->text(QAccessible::Name));
      stop.insert(QStringLiteral("role"), QString::fromLatin1(roles.valueToKey(a->role())));
    }
    stops.append(stop);
  }
  return QJsonDocument(QJsonObject{{QStringLiteral("stops"), stops}}).toJson(QJsonDocument::Compact);
}

QByteArray TestDriver::dump() const {
  QJsonArray apps;
  const AppListModel* list = model_.apps();
  for (int row = 0; row < list->rowCount(); ++row) {
    const QModelIndex i = list->index(row);
    apps.append(QJsonObject{{QStringLiteral("key"), list->data(i, AppListModel::KeyRole).toString()},
                            {QStringLiteral("volume"), list->data(i, AppListModel::VolumeRole).toInt()},
                            {QStringLiteral("muted"), list->data(i, AppListModel::MutedRole).toBool()},
                            {QStringLiteral("level"), list->data(i, AppListModel::LevelRole).toDouble()},
                            {QStringLiteral("output"), list->data(i, AppListModel::OutputRole).toString()}});
  }
  const QJsonObject out{{QStringLiteral("connected"), model_.connected()},
                        {QStringLiteral("apps"), apps},
                        {QStringLiteral("sleepMinutesLeft"), model_.sleepMinutesLeft()},
                        {QStringLiteral("profiles"), QJsonArray::fromStringList(model_.profiles())},
                        {QStringLiteral("activeProfile"), model_.activeProfile()},
                        {QStringLiteral("notice"), model_.notice()},
                        {QStringLiteral("corrections"), QJsonArray::fromStringList(model_.outputs()->imported())},
                        {QStringLiteral("settings"), model_.settings()->key()},
                        {QStringLiteral("windowVisible"), window_.isVisible()}};
  return QJsonDocument(out).toJson(QJsonDocument::Compact);
}

}  // namespace quorel
