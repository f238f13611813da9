#include "panel/connection.h"

#include <algorithm>

#include "panel/requests.h"

namespace quorel {

SocketConnection::SocketConnection(std::filesystem::path socket, QObject* parent)
    : MixerConnection(parent), socketPath_(std::move(socket)) {
  retry_.setSingleShot(true);
  connect(&retry_, &QTimer::timeout, this, &SocketConnection::tryConnect);
  connect(&socket_, &QLocalSocket::connected, this, &SocketConnection::onConnected);
  connect(&socket_, &QLocalSocket::disconnected, this, &SocketConnection::onDisconnected);
  connect(&socket_, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError) {
    if (socket_.state() != QLocalSocket::ConnectedState) retryLater();
  });
  connect(&socket_, &QLocalSocket::readyRead, this, &SocketConnection::onReadyRead);
  // A change in the socket's folder (the mixer made its socket) or its parent (the folder
  // itself appeared) is worth an attempt at once.
  auto changed = [this](const QString&) {
    watchFolders();
    if (socket_.state() == QLocalSocket::UnconnectedState) {
      delay_ = firstRetry;
      tryConnect();
    }
  };
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, changed);
}

SocketConnection::~SocketConnection() {
  socket_.disconnect();
  retry_.stop();
}

void SocketConnection::start() {
  if (started_) return;
  started_ = true;
  watchFolders();
  tryConnect();
}

void SocketConnection::watchFolders() {
  for (const auto& folder : {socketPath_.parent_path(), socketPath_.parent_path().parent_path()}) {
    const QString name = QString::fromStdString(folder.string());
    if (!watcher_.directories().contains(name)) watcher_.addPath(name);  // fails quietly when absent
  }
}

void SocketConnection::tryConnect() {
  retry_.stop();
  if (socket_.state() != QLocalSocket::UnconnectedState) return;
  socket_.connectToServer(QString::fromStdString(socketPath_.string()));
}

void SocketConnection::retryLater() {
  if (!started_ || retry_.isActive()) return;
  retry_.start(delay_);
  delay_ = std::min(delay_ * 2, longestRetry);
}

void SocketConnection::onConnected() {
  delay_ = firstRetry;
  buffer_.clear();
  (void)send(PanelRequests::subscribe(levels_));
  emit connectedChanged(true);
}

void SocketConnection::onDisconnected() {
  buffer_.clear();
  emit connectedChanged(false);
  retryLater();
}

void SocketConnection::onReadyRead() {
  buffer_.append(socket_.readAll());
  qsizetype start = 0;
  for (qsizetype end; (end = buffer_.indexOf('\n', start)) >= 0; start = end + 1) {
    emit lineReceived(std::string(buffer_.constData() + start, static_cast<std::size_t>(end - start)));
    if (socket_.state() != QLocalSocket::ConnectedState) return;  // a handler dropped it
  }
  buffer_.remove(0, start);
  if (buffer_.size() > maxLineBytes) socket_.abort();
}

bool SocketConnection::send(const std::string& line) {
  if (!isConnected()) return false;
  QByteArray bytes(line.data(), static_cast<qsizetype>(line.size()));
  bytes.append('\n');
  if (socket_.write(bytes) != bytes.size()) return false;
  // Written now, not on the event loop's next turn: the subscription made while the window is
  // still loading gets the mixer's status on its way, and a slider's request leaves at once.
  (void)socket_.flush();
  emit lineSent(line);
  return true;
}

bool SocketConnection::setLevels(bool on) {
  if (levels_ == on) return false;
  levels_ = on;
  return send(PanelRequests::subscribe(on));
}

bool SocketConnection::isConnected() const { return socket_.state() == QLocalSocket::ConnectedState; }

}  // namespace quorel
