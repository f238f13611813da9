// The answers to the control socket's requests (`ControlRequests`, see control/protocol.h): a link
// command through the one command executor, the status, the remote token, and the browser
// bridges' requests and tab commands (handed to `BrowserTabs`).
//
//   ControlRequests requests(loop, commands, remote, tabs);
//   requests.answer(3, R"({"link":"mute?app=org.example.Player"})")
//       // -> {"ok":true,"message":"Player: muted","command":{"command":"mute",…}}
//   requests.answer(3, R"({"link":"reboot"})")
//       // -> {"ok":false,"error":"not a link command: quorel://reboot"}
//   requests.answer(3, R"({"status":true})")   // -> {"ok":true,"status":{…}} (MixerStatus)
//   requests.answer(3, R"({"configure":{"app":"Player","settings":{"mono":true}}})")
//       // -> {"ok":true,"message":"Player: settings changed"}
//   requests.answer(3, R"({"configure":{"correction":{"import":{"name":"Mine","text":"Filter 1: ON PK Fc 1000 Hz Gain -3 dB Q 1"}}}})")
//       // -> {"ok":true,"message":"imported \"Mine\" (preamp 0.0 dB, 1 filter); no output uses it yet (…)"},
//       //    kept in the CorrectionStore's folder
//   requests.answer(3, R"({"key":"up"})")   // -> as a link's or an output request's answer (keyMode)
//   requests.answer(3, R"({"subscribe":{"levels":true}})")   // -> the status; pushes follow (StatusFeed)
#pragma once

#include <string>
#include <string_view>

#include "mixer/control/server.h"
#include "mixer/service/browser_tabs.h"
#include "mixer/service/command_executor.h"
#include "mixer/service/config_store.h"
#include "mixer/service/correction_store.h"
#include "mixer/service/loop.h"
#include "mixer/service/remote_switch.h"
#include "mixer/service/status_feed.h"

namespace quorel {

class ControlRequests {
 public:
  ControlRequests(ServiceLoop& loop, CommandExecutor& commands, ConfigStore& config, RemoteSwitch& remote,
                  BrowserTabs& tabs, StatusFeed& feed, CorrectionStore& corrections);

  // The answer line to one request line from `connection` (both without their newline).
  [[nodiscard]] std::string answer(ControlServer::ConnectionId connection, std::string_view line);

 private:
  [[nodiscard]] std::string link(std::string_view link);
  [[nodiscard]] std::string token(bool renew);
  [[nodiscard]] std::string configure(Configure::Change change);
  [[nodiscard]] std::string output(const ControlProtocol::OutputRequest& request);
  [[nodiscard]] std::string key(const ControlProtocol::KeyRequest& request);

  ServiceLoop& loop_;
  CommandExecutor& commands_;
  ConfigStore& config_;
  RemoteSwitch& remote_;
  BrowserTabs& tabs_;
  StatusFeed& feed_;
  Mixer::CorrectionStorage storage_;  // over the CorrectionStore
};

}  // namespace quorel
