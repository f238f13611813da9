/*
 * Serves followers from two independent timers on the service loop. changed() arms the status
 * timer at the moment the subscriptions allow, and the push is dropped when its line equals the
 * last one. The level timer re-arms itself after each push and ends once no follower wants levels,
 * which also ends the watching of stream peaks. Followers that fail to take a line are forgotten
 * in push().
 */
#include "mixer/service/status_feed.h"

#include <algorithm>
#include <map>

#include "core/json/json.h"
#include "mixer/control/protocol.h"

namespace quorel {

StatusFeed::StatusFeed(ServiceLoop& loop, MeterShare& meters, StreamPeaks peaks)
    : loop_(loop), meters_(meters), peaks_(std::move(peaks)), statusTimer_(loop.io()), levelTimer_(loop.io()) {}

std::string StatusFeed::subscribe(ControlServer::ConnectionId connection, bool levels) {
  subscriptions_.subscribe(connection, levels);
  if (control_) control_->keepOpen(connection);
  // The flag stays true while the level timer is armed, so another follower that wants levels
  // joins the running cycle instead of starting a second one.
  if (levels && !levelsRunning_) {
    (void)meters_.take(MeterShare::Reader::levels);  // start from now
    armLevels();
    // Comes after armLevels(), because followPeaks() watches nothing until levelsRunning_ is set.
    // The take() below then discards peaks gathered before now.
    followPeaks();
    if (peaks_.take) (void)peaks_.take();
  }
  json::Value fields = json::Value::object();
  fields["status"] = json::toValue(loop_.status());
  return ControlProtocol::success(fields);
}

void StatusFeed::closed(ControlServer::ConnectionId connection) { (void)subscriptions_.unsubscribe(connection); }

void StatusFeed::changed() {
  if (loop_.stopping()) return;
  if (levelsRunning_) followPeaks();  // streams came or went, a node began or stopped working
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
    levelsRunning_ = false;  // nobody looks: no more wake-ups, no meters
    followPeaks();
    return;
  }
  std::map<std::string, float> loudest;
  for (const auto& meter : meters_.take(MeterShare::Reader::levels)) loudest[meter.app] = meter.reading.peak;
  if (peaks_.take) {
    // A missing entry starts at 0, so two streams of one application with peaks 0.2 and 0.7 give
    // 0.7; a node's meter reading takes part in the same maximum.
    for (const auto& p : peaks_.take()) loudest[p.app] = std::max(loudest[p.app], p.peak);
  }
  const std::vector<std::pair<std::string, float>> levels(loudest.begin(), loudest.end());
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

void StatusFeed::followPeaks() {
  std::vector<PeakWatch> wanted;
  if (levelsRunning_ && !loop_.stopping()) wanted = loop_.mixer().peakWatches();
  // changed() calls this on every update while levels run, so an equal list must not reach the
  // server again.
  if (wanted == watching_) return;
  watching_ = std::move(wanted);
  if (peaks_.watch) peaks_.watch(watching_);
}

void StatusFeed::stop() {
  statusTimer_.cancel();
  levelTimer_.cancel();
  levelsRunning_ = false;
  if (!watching_.empty()) {
    watching_.clear();
    if (peaks_.watch) peaks_.watch({});
  }
}

}  // namespace quorel
