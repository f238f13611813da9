// The control socket's followers as the service serves them (`StatusFeed`): a peer that sends
// {"subscribe":{"levels":…}} gets the status at once, then a pushed {"status":…} line after
// changes (at most one per `Subscriptions::statusInterval`, and only when the document changed),
// and, while it asks for levels, {"levels":…} every `Subscriptions::levelInterval` from the
// processing nodes' meters. Nothing runs while nobody follows: no timer, no wake-up.
//
//   StatusFeed feed(loop, meters);
//   feed.attach(control);
//   feed.subscribe(5, true)   // -> {"ok":true,"status":{…}}; connection 5 is kept open
//   feed.changed();           // after every update: a push within 34 ms when the status differs
//   feed.closed(5);
#pragma once

#include <string>

#include <boost/asio/steady_timer.hpp>

#include "mixer/control/server.h"
#include "mixer/control/subscriptions.h"
#include "mixer/service/loop.h"
#include "mixer/service/meter_share.h"

namespace quorel {

class StatusFeed {
 public:
  StatusFeed(ServiceLoop& loop, MeterShare& meters);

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

  ServiceLoop& loop_;
  MeterShare& meters_;
  ControlServer* control_ = nullptr;
  Subscriptions subscriptions_;
  boost::asio::steady_timer statusTimer_;
  boost::asio::steady_timer levelTimer_;
  bool levelsRunning_ = false;
  std::string lastStatus_;  // the last status line pushed
};

}  // namespace quorel
