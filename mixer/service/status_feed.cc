#include "mixer/service/status_feed.h"

#include "core/json/json.h"
#include "mixer/control/protocol.h"

namespace quorel {

StatusFeed::StatusFeed(ServiceLoop& loop, MeterShare& meters)
    : loop_(loop), meters_(meters), statusTimer_(loop.io()), levelTimer_(loop.io()) {}

std::string StatusFeed::subscribe(ControlServer::ConnectionId connection, bool levels) {
  subscriptions_.subscribe(connection, levels);
  if (control_) control_->keepOpen(connection);
  if (levels && !levelsRunning_) {
    (void)meters_.take(MeterShare::Reader::levels);  // start from now
    armLevels();
  }
  json::Value fields = json::Value::object();
  fields["status"] = json::toValue(loop_.status());
  return ControlProtocol::success(fields);
}

void StatusFeed::closed(ControlServer::ConnectionId connection) { (void)subscriptions_.unsubscribe(connection); }

void StatusFeed::changed() {
  if (loop_.stopping()) return;
  const auto when = subscriptions_.changed(Subscriptions::Clock::now());
  if (!when) return;
  statusTimer_.expires_at(*when);
  statusTimer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec && !loop_.stopping()) pushStatus();
  });
}

void StatusFeed::pushStatus() {
  subscriptions_.pushed(Subscriptions::Clock::now());
  std::string line = Subscriptions::statusPush(json::toValue(loop_.status()));
  if (line == lastStatus_) return;
  lastStatus_ = line;
  push(subscriptions_.all(), line);
}

void StatusFeed::armLevels() {
  levelsRunning_ = true;
  levelTimer_.expires_after(Subscriptions::levelInterval);
  levelTimer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec || loop_.stopping()) {
      levelsRunning_ = false;
      return;
    }
    pushLevels();
  });
}

void StatusFeed::pushLevels() {
  const auto to = subscriptions_.withLevels();
  if (to.empty()) {
    levelsRunning_ = false;  // nobody looks: no more wake-ups
    return;
  }
  std::vector<std::pair<std::string, float>> levels;
  for (const auto& meter : meters_.take(MeterShare::Reader::levels)) levels.emplace_back(meter.app, meter.reading.peak);
  push(to, Subscriptions::levelsPush(levels));
  armLevels();
}

void StatusFeed::push(const std::vector<ControlServer::ConnectionId>& to, const std::string& line) {
  if (!control_) return;
  for (ControlServer::ConnectionId connection : to) {
    // A follower that does not take its lines loses its connection; it is forgotten then.
    if (!control_->push(connection, line)) (void)subscriptions_.unsubscribe(connection);
  }
}

void StatusFeed::stop() {
  statusTimer_.cancel();
  levelTimer_.cancel();
}

}  // namespace quorel
