/*
 * Ties each browser to the control connection its bridge speaks on. A bridge request attaches the
 * connection and stores the tabs it reports; a tab request looks its target up in those reports
 * and is pushed down the connection found there. The end of the connection drops the browser
 * again.
 */
#include "mixer/service/browser_tabs.h"

#include <algorithm>

#include "core/json/json.h"

namespace quorel {

std::string BrowserTabs::tab(const ControlProtocol::TabRequest& request) {
  auto target = browsers_.find(request.id, request.browser);
  if (!target) {
    loop_.log(target.error());
    return ControlProtocol::failure(target.error());
  }
  const TabCommand command = TabCommand::set(request.id, request.volume, request.muted);
  std::string what = "tab " + std::to_string(request.id);
  const std::string site = target->tab.site();
  what += " (" + (site.empty() ? std::string() : site + ", ") + target->browser + ")";
  // Before `attach` there is no socket, so the command fails with the same reply as a refused
  // push.
  if (!control_ || !control_->push(target->connection, ControlProtocol::tabCommandPush(command))) {
    const std::string why = "the bridge of " + target->browser + " did not take the command";
    loop_.log(what + ": " + why);
    return ControlProtocol::failure(what + ": " + why);
  }
  // Volume 150 with mute on gives "tab 7 (example.com, firefox): volume 150%, muted".
  std::string message = what + ":";
  if (command.volume) message += " volume " + std::to_string(*command.volume) + "%";
  if (command.volume && command.muted) message += ",";
  if (command.muted) message += *command.muted ? " muted" : " unmuted";
  loop_.log(message);
  json::Value fields = json::Value::object();
  fields["message"] = message;
  fields["tabCommand"] = json::toValue(command);
  return ControlProtocol::success(fields);
}

std::string BrowserTabs::bridge(ControlServer::ConnectionId connection, ControlProtocol::BridgeRequest& request) {
  // Looked up before `attach` adds the connection; afterwards a new bridge could not be told from
  // a known one, and the connect line is logged once per connection.
  const bool known = std::any_of(browsers_.list().begin(), browsers_.list().end(),
                                 [&](const Browsers::Browser& b) { return b.connection == connection; });
  const std::string name = browsers_.attach(connection, request.browser);
  if (control_) control_->keepOpen(connection);
  if (request.report) (void)browsers_.report(connection, std::move(*request.report));  // attached just above
  if (!known) loop_.log("browser bridge connected: " + name);
  json::Value fields = json::Value::object();
  fields["browser"] = name;
  return ControlProtocol::success(fields);
}

void BrowserTabs::closed(ControlServer::ConnectionId connection) {
  // Copied out first, since `detach` forgets the entry that holds the name.
  std::string name;
  for (const auto& b : browsers_.list()) {
    if (b.connection == connection) name = b.name;
  }
  if (browsers_.detach(connection)) loop_.log("browser bridge gone: " + name + " (its tabs are forgotten)");
}

}  // namespace quorel
