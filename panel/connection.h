// The panel's line to the mixer (`MixerConnection`): one lasting connection to the control socket
// that subscribes once and then only listens, and `SocketConnection`, the real one over a
// QLocalSocket that connects as soon as a mixer runs.
//
//   SocketConnection c(MixerPaths::runtimeFromEnvironment().value() / "control");
//   QObject::connect(&c, &MixerConnection::lineReceived, [](const std::string& line) { … });
//   c.start();          // connects now or when a mixer starts, and sends {"subscribe":{"levels":true}}
//   c.setLevels(false); // window hidden: {"subscribe":{"levels":false}} on the same connection
//   c.send(R"({"link":"mute?app=org.example.Radio"})")  // -> true while connected
//
// No polling of the mixer: the status and the levels come as pushes. Without a mixer the
// connection watches the socket's folder and retries with back-off (0.25 s doubling to 5 s), so
// it connects within moments of a mixer starting.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include <QFileSystemWatcher>
#include <QLocalSocket>
#include <QObject>
#include <QTimer>

namespace quorel {

class MixerConnection : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // Starts connecting; a connection that drops is made again. Idempotent.
  virtual void start() = 0;
  // Sends one line (no newline in it) when connected; false when not connected (dropped).
  virtual bool send(const std::string& line) = 0;
  // Whether the mixer pushes levels; sent at once when connected (then true: an answer follows),
  // and with the subscription of each new connection.
  virtual bool setLevels(bool on) = 0;
  [[nodiscard]] virtual bool isConnected() const = 0;

 signals:
  void connectedChanged(bool connected);
  // One line from the mixer, without its newline.
  void lineReceived(const std::string& line);
  // One line handed to the mixer (by send, the subscriptions included), without its newline.
  void lineSent(const std::string& line);
};

class SocketConnection final : public MixerConnection {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds firstRetry{250};
  static constexpr std::chrono::milliseconds longestRetry{5000};
  // A line longer than this from the mixer drops the connection (a status of many applications
  // stays far below it).
  static constexpr qsizetype maxLineBytes = 16 * 1024 * 1024;

  explicit SocketConnection(std::filesystem::path socket, QObject* parent = nullptr);
  // Closing the socket on the way out tells no one: the handlers would reach members already gone.
  ~SocketConnection() override;

  void start() override;
  bool send(const std::string& line) override;
  bool setLevels(bool on) override;
  [[nodiscard]] bool isConnected() const override;

 private:
  void tryConnect();
  void retryLater();
  void watchFolders();
  void onConnected();
  void onDisconnected();
  void onReadyRead();

  std::filesystem::path socketPath_;
  QLocalSocket socket_;
  QFileSystemWatcher watcher_;
  QTimer retry_;
  std::chrono::milliseconds delay_ = firstRetry;
  bool started_ = false;
  bool levels_ = true;
  QByteArray buffer_;
};

}  // namespace quorel
