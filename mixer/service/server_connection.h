// The service's connection to the sound server (`ServerConnection`): connects, and after a failed
// attempt or a loss tries again with a doubling wait (`Backoff`, 0.1 s up to the service's
// longest wait); takes the snapshots the model observes.
//
//   Backoff b(100ms, 2000ms);
//   b.next(); b.next(); b.next();   // -> 100ms, 200ms, 400ms … then 2000ms each time
//   b.reset();                      // the next wait is 100ms again
//
//   ServerConnection connection(loop, makeServer(changed, log), 2000ms);
//   connection.connect();           // logs "connected to the sound server", or waits and retries
//   Graph g = connection.snapshot();
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/steady_timer.hpp>

#include "mixer/graph.h"
#include "mixer/service/loop.h"
#include "mixer/sound_server.h"

namespace quorel {

// A wait that doubles from `first` up to `longest`. Pure.
class Backoff {
 public:
  Backoff(std::chrono::milliseconds first, std::chrono::milliseconds longest) : first_(first), longest_(longest) {}
  // The wait before the next attempt; the one after it is twice as long, at most `longest`.
  [[nodiscard]] std::chrono::milliseconds next();
  void reset() { wait_ = first_; }

 private:
  std::chrono::milliseconds first_, longest_;
  std::chrono::milliseconds wait_ = first_;
};

class ServerConnection {
 public:
  // The first wait after a failed attempt or a loss.
  static constexpr std::chrono::milliseconds firstWait{100};

  ServerConnection(ServiceLoop& loop, std::unique_ptr<SoundServer> server, std::chrono::milliseconds longestWait);

  // Connects now; when that fails, logs why once and tries again after the back-off.
  void connect();
  // The graph as the server shows it now. When it shows the connection lost, logs that once and
  // schedules reconnecting.
  [[nodiscard]] Graph snapshot();
  // Stops trying and drops the connection (streams keep playing).
  void disconnect();

  SoundServer& server() { return *server_; }

 private:
  void retryLater();

  ServiceLoop& loop_;
  std::unique_ptr<SoundServer> server_;
  Backoff backoff_;
  boost::asio::steady_timer retry_;
  bool connected_ = false;
  bool waitingNoted_ = false;
};

}  // namespace quorel
