// The control socket's followers as the service serves them (`StatusFeed`): a peer that sends
// {"subscribe":{"levels":…}} gets the status at once, then a pushed {"status":…} line after
// changes (at most one per `Subscriptions::statusInterval`, and only when the document changed),
// and, while it asks for levels, {"levels":…} every `Subscriptions::levelInterval` from the
// processing nodes' meters and, for applications without a working node, their streams' peaks
// (watched only while someone asks for levels). Nothing runs while nobody follows: no timer, no
// wake-up, no meter.
//
//   StatusFeed feed(loop, meters, {.watch = …server.watchPeaks…, .take = …server.takePeaks…});
//   feed.attach(control);
//   feed.subscribe(5, true)   // -> {"ok":true,"status":{…}}; connection 5 is kept open
//   feed.changed();           // after every update: a push within 34 ms when the status differs
//   feed.closed(5);
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "mixer/control/server.h"
#include "mixer/control/subscriptions.h"
#include "mixer/service/loop.h"
#include "mixer/service/meter_share.h"

namespace quorel {

class StatusFeed {
 public:
  // The sound server's stream peak meters (SoundServer::watchPeaks, takePeaks).
  struct StreamPeaks {
    std::function<void(std::span<const PeakWatch>)> watch;
    std::function<std::vector<SoundServer::StreamPeak>()> take;
  };

  StatusFeed(ServiceLoop& loop, MeterShare& meters, StreamPeaks peaks);

  // The socket the followers are connected on; nothing is pushed before.
  void attach(ControlServer* control) { control_ = control; }
  // Answers a subscription (or a change of its levels) and keeps the connection open.
  [[nodiscard]] std::string subscribe(ControlServer::ConnectionId connection, bool levels);
  // A connection ended.
  void closed(ControlServer::ConnectionId connection);
  // The model may have changed: schedules a push when someone follows.
  void changed();
  void stop();

 private:
  void pushStatus();
  void armLevels();
  void pushLevels();
  void push(const std::vector<ControlServer::ConnectionId>& to, const std::string& line);
  // Watches the streams the model lists while levels run, none otherwise.
  void followPeaks();

  ServiceLoop& loop_;
  MeterShare& meters_;
  StreamPeaks peaks_;
  std::vector<PeakWatch> watching_;
  ControlServer* control_ = nullptr;
  Subscriptions subscriptions_;
  boost::asio::steady_timer statusTimer_;
  boost::asio::steady_timer levelTimer_;
  bool levelsRunning_ = false;
  std::string lastStatus_;  // the last status line pushed
};

}  // namespace quorel
