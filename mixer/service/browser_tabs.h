// The browser tabs as the service handles them (`BrowserTabs`): bridges that connect on the control
// socket and report their browser's tabs, and tab commands sent on to the bridge of the browser
// that lists the tab (the tab itself changes when the browser reports it again).
//
//   BrowserTabs tabs(loop);
//   tabs.attach(control);                          // the socket the bridges are connected on
//   tabs.bridge(4, {.browser = "firefox", .report = …})   // -> {"ok":true,"browser":"firefox"}
//   tabs.tab({.id = 7, .volume = 150})             // -> {"ok":true,"message":"tab 7 (example.com, firefox): volume 150%",…}
//   tabs.closed(4);                                // logs "browser bridge gone: firefox (…)"
#pragma once

#include <string>
#include <vector>

#include "mixer/browsers.h"
#include "mixer/control/protocol.h"
#include "mixer/control/server.h"
#include "mixer/service/loop.h"
#include "mixer/status.h"

namespace quorel {

class BrowserTabs {
 public:
  explicit BrowserTabs(ServiceLoop& loop) : loop_(loop) {}

  // The control socket the bridges speak on (pushes go there); nothing before it is open.
  void attach(ControlServer* control) { control_ = control; }

  // Answers a bridge's request: names its browser, keeps its connection open, takes its report.
  [[nodiscard]] std::string bridge(ControlServer::ConnectionId connection, ControlProtocol::BridgeRequest& request);
  // Answers a tab command: pushed to the bridge of the browser that lists the tab.
  [[nodiscard]] std::string tab(const ControlProtocol::TabRequest& request);
  // A connection ended: its browser and its tabs are forgotten.
  void closed(ControlServer::ConnectionId connection);

  [[nodiscard]] std::vector<MixerStatus::Browser> status() const { return browsers_.status(); }

 private:
  ServiceLoop& loop_;
  ControlServer* control_ = nullptr;
  Browsers browsers_;
};

}  // namespace quorel
