// A D-Bus session bus of the test's own: a dbus-daemon started for it (never the user's bus), and
// connections to it under names of their own, closed and the daemon stopped and waited for when
// the bus goes. Calls between connections of one thread are answered while the caller waits
// (`call` handles the thread's events), and `eventually` waits a bounded time for a condition.
//
//   PrivateBus bus;
//   ASSERT_TRUE(bus.started()) << bus.error();
//   QDBusConnection a = bus.connect(), b = bus.connect();
//   a.registerObject("/x", &object, …);
//   bus.call(b, QDBusMessage::createMethodCall(a.baseService(), "/x", "org.example.X", "Ping"))
//       .type()                                  // -> QDBusMessage::ReplyMessage
#pragma once

#include <sys/prctl.h>

#include <csignal>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

namespace quorel {

// Handles events until `ready()` holds; false after a generous bound (a hang, not a speed).
template <class F>
bool eventually(F ready) {
  const QDeadlineTimer deadline(10000);
  while (!ready()) {
    if (deadline.hasExpired()) return false;
    QTest::qWait(5);
  }
  return true;
}

class PrivateBus {
 public:
  PrivateBus() {
    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    daemon_.setProcessChannelMode(QProcess::SeparateChannels);
    // Ends with the test, even one that crashes.
    daemon_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    daemon_.start();
    if (!daemon_.waitForStarted(10000)) {
      error_ = QStringLiteral("dbus-daemon did not start: ") + daemon_.errorString();
      return;
    }
    // It prints its address once it listens.
    while (!daemon_.canReadLine() && daemon_.state() == QProcess::Running) daemon_.waitForReadyRead(10000);
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    if (address_.isEmpty()) error_ = QStringLiteral("dbus-daemon gave no address: ") + QString::fromUtf8(daemon_.readAllStandardError());
  }
  ~PrivateBus() {
    for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
    if (daemon_.state() != QProcess::NotRunning) {
      daemon_.terminate();
      if (!daemon_.waitForFinished(10000)) {
        daemon_.kill();
        daemon_.waitForFinished(10000);
      }
    }
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  [[nodiscard]] bool started() const { return !address_.isEmpty(); }
  [[nodiscard]] QString error() const { return error_; }
  [[nodiscard]] QString address() const { return address_; }

  // A new connection to the bus (isConnected() false when it failed).
  QDBusConnection connect() {
    static int count = 0;
    const QString name = QStringLiteral("quorel-test-%1").arg(++count);
    names_.append(name);
    return QDBusConnection::connectToBus(address_, name);
  }
  // Ends a connection before the bus does, as when its process quits (`c` no longer refers to it;
  // other copies must be gone). Returns once the bus has seen it go (false after a bound).
  bool disconnect(QDBusConnection& c) {
    const QString name = c.name();
    const QString unique = c.baseService();
    c = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(name);
    QDBusConnection watching = QDBusConnection::connectToBus(address_, QStringLiteral("quorel-test-watching"));
    names_.append(watching.name());
    return eventually([&] { return !watching.interface()->isServiceRegistered(unique).value(); });
  }

  // Sends a call and waits for its answer (at most 5 s), handling this thread's events meanwhile.
  static QDBusMessage call(QDBusConnection& from, const QDBusMessage& message) {
    return from.call(message, QDBus::BlockWithGui, 5000);
  }

 private:
  QProcess daemon_;
  QString address_;
  QString error_;
  QStringList names_;
};

}  // namespace quorel
