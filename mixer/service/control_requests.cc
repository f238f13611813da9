/*
 * Turns one request line from the control socket into one reply line. `answer` decodes the line
 * and hands it, by its type, to the part that does the work: tabs, bridges and subscriptions go to
 * their own objects, link commands to the shared executor, and the rest is handled here.
 * Configuration and output changes act on the model directly, so they do themselves what the
 * executor does for links: refuse while the service holds, log the outcome, then call `update` so
 * that streams, files and subscribers follow.
 */
#include "mixer/service/control_requests.h"

#include <variant>

#include "core/json/json.h"
#include "core/text/text.h"

namespace quorel {

// `corrections` is kept only as a reference inside the two storage callbacks, so the store must
// outlive this object; `MixerService::Impl` declares it earlier for that.
ControlRequests::ControlRequests(ServiceLoop& loop, CommandExecutor& commands, ConfigStore& config,
                                 RemoteSwitch& remote, BrowserTabs& tabs, StatusFeed& feed,
                                 CorrectionStore& corrections)
    : loop_(loop), commands_(commands), config_(config), remote_(remote), tabs_(tabs), feed_(feed) {
  storage_.store = [&corrections](const HeadphoneCorrection& c) { return corrections.store(c); };
  storage_.remove = [&corrections](const std::string& name) { return corrections.remove(name); };
}

std::string ControlRequests::answer(ControlServer::ConnectionId connection, std::string_view line) {
  auto request = ControlProtocol::read(line);
  if (!request) return ControlProtocol::failure(request.error());
  if (const auto* r = std::get_if<ControlProtocol::LinkRequest>(&*request)) return link(r->link);
  if (const auto* r = std::get_if<ControlProtocol::TabRequest>(&*request)) return tabs_.tab(*r);
  if (auto* r = std::get_if<ControlProtocol::BridgeRequest>(&*request)) return tabs_.bridge(connection, *r);
  if (const auto* r = std::get_if<ControlProtocol::TokenRequest>(&*request)) return token(r->renew);
  if (const auto* r = std::get_if<ControlProtocol::SubscribeRequest>(&*request)) return feed_.subscribe(connection, r->levels);
  if (auto* r = std::get_if<ControlProtocol::ConfigureRequest>(&*request)) return configure(std::move(r->change));
  if (const auto* r = std::get_if<ControlProtocol::OutputRequest>(&*request)) return output(*r);
  if (const auto* r = std::get_if<ControlProtocol::KeyRequest>(&*request)) return key(*r);
  // Reached by whatever no branch above took: a new request type without its own branch would be
  // answered with the status.
  json::Value fields = json::Value::object();
  fields["status"] = json::toValue(loop_.status());  // a StatusRequest
  return ControlProtocol::success(fields);
}

std::string ControlRequests::link(std::string_view link) {
  const std::string url = "quorel://" + std::string(link);
  const auto command = LinkCommand::parse(url);
  if (!command) {
    loop_.log("not a link command: " + text::forLog(url));
    return ControlProtocol::failure("not a link command: " + url);
  }
  // No `holding` check or `update` here, since the executor does both.
  const CommandOutcome outcome = commands_.execute(*command, CommandExecutor::From::control);
  return ControlProtocol::answer(outcome.done, outcome.fields(*command));
}

std::string ControlRequests::configure(Configure::Change change) {
  if (auto held = loop_.holding()) return ControlProtocol::failure("not done: " + *held);
  const CommandOutcome outcome = loop_.mixer().configure(std::move(change), &storage_);
  loop_.log("configuration: " + text::forLog(outcome.message));
  // A refused change is logged but skips `update`.
  if (!outcome.done) return ControlProtocol::failure(outcome.message);
  loop_.update(loop_.now());
  json::Value fields = json::Value::object();
  fields["message"] = outcome.message;
  return ControlProtocol::success(fields);
}

std::string ControlRequests::output(const ControlProtocol::OutputRequest& request) {
  if (auto held = loop_.holding()) return ControlProtocol::failure("not done: " + *held);
  const CommandOutcome outcome = loop_.mixer().setOutput(request.device, request.volume, request.muted);
  loop_.log(text::forLog(outcome.message));
  if (!outcome.done) return ControlProtocol::failure(outcome.message);
  loop_.update(loop_.now());
  json::Value fields = json::Value::object();
  fields["message"] = outcome.message;
  return ControlProtocol::success(fields);
}

// A volume key: the front application through the one command executor, or the default output.
std::string ControlRequests::key(const ControlProtocol::KeyRequest& request) {
  // Needs no `holding` check of its own: both ways on from here, the executor and `output`, refuse
  // while the service holds.
  auto target = loop_.mixer().keyPress(request);
  if (!target) {
    loop_.log("volume key: " + target.error());
    return ControlProtocol::failure(target.error());
  }
  if (const auto* command = std::get_if<LinkCommand>(&*target)) {
    const CommandOutcome outcome = commands_.execute(*command, CommandExecutor::From::control);
    return ControlProtocol::answer(outcome.done, outcome.fields(*command));
  }
  return output(std::get<ControlProtocol::OutputRequest>(*target));
}

std::string ControlRequests::token(bool renew) {
  json::Value fields = json::Value::object();
  // Asked for first, so the switch, address and problem read below are those after a renewal.
  fields["token"] = remote_.token(renew);
  fields["remote"] = loop_.mixer().config().remote;
  if (auto url = remote_.url()) fields["url"] = *url;
  // The request still succeeds: the token is handed out, but the store does not write over an
  // unusable file.
  if (const auto& problem = config_.problem()) fields["warning"] = *problem + ": the token is not saved";
  return ControlProtocol::success(fields);
}

}  // namespace quorel
