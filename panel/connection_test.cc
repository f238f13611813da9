#include "panel/connection.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quorel {
namespace {

// Waits for the event loop to make `ready` true; false after a generous bound (a hang, not a speed).
template <class F>
bool eventually(F ready) {
  for (int i = 0; i < 500 && !ready(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return ready();
}

class SocketConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = std::filesystem::path(dir.path().toStdString()) / "quorel" / "control";
  }
  void listen() {
    std::filesystem::create_directories(path.parent_path());
    server = std::make_unique<QLocalServer>();
    ASSERT_TRUE(server->listen(QString::fromStdString(path.string())));
  }
  QLocalSocket* accept() {
    if (!eventually([&] { return server->hasPendingConnections() || server->waitForNewConnection(0); })) return nullptr;
    return server->nextPendingConnection();
  }
  static QByteArray readLine(QLocalSocket* peer) {
    if (!eventually([&] { return peer->canReadLine(); })) return {};
    return peer->readLine();
  }

  QTemporaryDir dir;
  std::filesystem::path path;
  std::unique_ptr<QLocalServer> server;
};

TEST_F(SocketConnectionTest, SubscribesOnConnectingAndSplitsWhatComesIntoLines) {
  listen();
  SocketConnection c(path);
  std::vector<std::string> lines;
  QObject::connect(&c, &MixerConnection::lineReceived, [&](const std::string& l) { lines.push_back(l); });
  c.start();
  QLocalSocket* peer = accept();
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(readLine(peer), "{\"subscribe\":{\"levels\":true}}\n");
  ASSERT_TRUE(eventually([&] { return c.isConnected(); }));

  peer->write("{\"a\":1}\n{\"b\"");
  peer->flush();
  ASSERT_TRUE(eventually([&] { return lines.size() == 1; }));
  peer->write(":2}\n");
  peer->flush();
  ASSERT_TRUE(eventually([&] { return lines.size() == 2; }));
  EXPECT_EQ(lines, (std::vector<std::string>{R"({"a":1})", R"({"b":2})"}));

  EXPECT_TRUE(c.setLevels(false));
  EXPECT_FALSE(c.setLevels(false));  // no change: nothing sent
  EXPECT_EQ(readLine(peer), "{\"subscribe\":{\"levels\":false}}\n");
  EXPECT_TRUE(c.send(R"({"status":true})"));
  EXPECT_EQ(readLine(peer), "{\"status\":true}\n");
}

TEST_F(SocketConnectionTest, TheSubscriptionLeavesBeforeTheEventLoopRuns) {
  // The panel connects while its window is still loading: the mixer's status should be on its way
  // by the time the event loop first runs. Only the mixer's end waits here (blocking, on its own
  // socket); the panel's event loop never runs.
  listen();
  SocketConnection c(path);
  c.start();
  ASSERT_TRUE(server->waitForNewConnection(5000));
  QLocalSocket* peer = server->nextPendingConnection();
  ASSERT_NE(peer, nullptr);
  while (!peer->canReadLine() && peer->waitForReadyRead(5000)) {
  }
  EXPECT_EQ(peer->readLine(), "{\"subscribe\":{\"levels\":true}}\n");
}

TEST_F(SocketConnectionTest, ConnectsWhenAMixerStartsAndAgainAfterItStops) {
  SocketConnection c(path);
  QSignalSpy changes(&c, &MixerConnection::connectedChanged);
  c.start();
  QCoreApplication::processEvents();
  EXPECT_FALSE(c.isConnected());
  EXPECT_FALSE(c.send("{}"));  // nothing to send to

  listen();  // the mixer starts: its folder and socket appear
  QLocalSocket* peer = accept();
  ASSERT_NE(peer, nullptr);
  ASSERT_TRUE(eventually([&] { return c.isConnected(); }));

  peer->disconnectFromServer();  // the mixer stops …
  server.reset();
  ASSERT_TRUE(eventually([&] { return !c.isConnected(); }));
  listen();  // … and starts again; the panel subscribes on the new connection with its current wish
  c.setLevels(false);
  peer = accept();
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(readLine(peer), "{\"subscribe\":{\"levels\":false}}\n");
  EXPECT_GE(changes.count(), 3);
}

}  // namespace
}  // namespace quorel
