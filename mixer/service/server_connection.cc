/*
 * Keeps the service's sound server connection going. A failed connect(), or a snapshot that shows
 * a loss, arms the one retry timer, whose handler calls connect() again. The waits start over
 * after a success and after a loss, so the first retry after a loss comes 100 ms later.
 */
#include "mixer/service/server_connection.h"

#include <algorithm>

namespace quorel {

std::chrono::milliseconds Backoff::next() {
  const std::chrono::milliseconds now = std::min(wait_, longest_);
  wait_ = std::min(wait_ * 2, longest_);
  return now;
}

ServerConnection::ServerConnection(ServiceLoop& loop, std::unique_ptr<SoundServer> server,
                                   std::chrono::milliseconds longestWait)
    : loop_(loop), server_(std::move(server)), backoff_(firstWait, longestWait), retry_(loop.io()) {}

void ServerConnection::connect() {
  if (loop_.stopping()) return;
  auto connected = server_->connect();
  if (connected) {
    loop_.log("connected to the sound server");
    waitingNoted_ = false;
    backoff_.reset();
    return;
  }
  if (!waitingNoted_) loop_.log("waiting for the sound server: " + connected.error());
  waitingNoted_ = true;
  retryLater();
}

void ServerConnection::retryLater() {
  // Setting a new expiry aborts a wait still pending, and its handler then does nothing, so two
  // chains of retries cannot run side by side.
  retry_.expires_after(backoff_.next());
  retry_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) connect();
  });
}

Graph ServerConnection::snapshot() {
  Graph graph = server_->snapshot();
  if (connected_ && !graph.connected) {
    loop_.log("lost the sound server; reconnecting");
    backoff_.reset();
    retryLater();
  }
  connected_ = graph.connected;
  return graph;
}

void ServerConnection::disconnect() {
  retry_.cancel();
  server_->disconnect();
}

}  // namespace quorel
