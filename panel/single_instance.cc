#include "panel/single_instance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>

namespace quorel {

namespace {

constexpr char showMessage[] = "show\n";
constexpr char nothingMessage[] = "hello\n";

}  // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent) : QObject(parent), path_(std::move(socketPath)) {
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

bool SingleInstance::askRunning(Ask ask) {
  QLocalSocket socket;
  socket.connectToServer(path_);
  if (!socket.waitForConnected(answerMilliseconds)) return false;
  socket.write(ask == Ask::show ? showMessage : nothingMessage);
  socket.waitForBytesWritten(answerMilliseconds);
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(answerMilliseconds);
  return true;
}

bool SingleInstance::claim(Ask ask) {
  error_.clear();
  if (askRunning(ask)) return false;
  const QString folder = QFileInfo(path_).absolutePath();
  if (!QDir().mkpath(folder)) {
    error_ = tr("cannot make the folder %1").arg(folder);
    return false;
  }
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (server_.listen(path_)) return true;
    if (server_.serverError() != QAbstractSocket::AddressInUseError) break;
    // Another panel started at the same moment and listens now: it is the one.
    if (askRunning(ask)) return false;
    // Nobody answers: a socket left by a panel that crashed.
    QLocalServer::removeServer(path_);
  }
  error_ = tr("cannot listen on %1: %2").arg(path_, server_.errorString());
  return false;
}

void SingleInstance::accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    // Only the first line counts; a later panel writes one and goes.
    auto read = [this, socket] {
      if (!socket->canReadLine()) return;
      if (socket->readLine() == showMessage) emit showRequested();
      socket->disconnect(this);
      socket->abort();
    };
    connect(socket, &QLocalSocket::readyRead, this, read);
    connect(socket, &QLocalSocket::disconnected, this, read);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  }
}

}  // namespace quorel
