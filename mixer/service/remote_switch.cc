/*
 * Opens and closes the remote control listener as the configuration's switch says, and answers its
 * requests. `follow` compares the switch with the listener and acts on a difference; the listener
 * then calls back for a delay per peer and for each answer. The access token lives in the mixer's
 * configuration, where both the answers and the control socket's token request find it.
 */
#include "mixer/service/remote_switch.h"

#include "core/json/json.h"
#include "core/remote/remote_api.h"
#include "core/text/text.h"

namespace quorel {

RemoteSwitch::RemoteSwitch(ServiceLoop& loop, ConfigStore& config, CommandExecutor& commands,
                           RemoteListener::Options options)
    : loop_(loop), config_(config), commands_(commands), options_(std::move(options)) {}

std::optional<std::string> RemoteSwitch::url() const {
  if (!listener_) return std::nullopt;
  return listener_->url();
}

// Makes a token when asked to renew or when there is none; otherwise the present one is returned
// and nothing is saved.
const std::string& RemoteSwitch::token(bool renew) {
  Mixer& mixer = loop_.mixer();
  if (renew || mixer.config().remoteToken.empty()) {
    // Read before the new token is set, as afterwards it would be true every time.
    const bool replaced = !mixer.config().remoteToken.empty();
    mixer.setRemoteToken(RemoteAPI::newToken());
    // Saved at once instead of after the usual delay, since the token is about to be handed out.
    config_.saveNow();
    loop_.log(replaced ? "remote control: a new access token replaces the old one"
                       : "remote control: made an access token (see 'quorel mixer token')");
  }
  return mixer.config().remoteToken;
}

// Can be called after every change: with the switch and the listener in agreement it opens and
// closes nothing.
void RemoteSwitch::follow() {
  if (loop_.stopping()) return;
  if (auto line = guard_.unlogged(std::chrono::steady_clock::now())) loop_.log("remote: " + *line);
  if (!loop_.mixer().config().remote) {
    if (listener_) loop_.log("remote control off");
    listener_.reset();
    // Turning the switch off clears the failure, so turning it on again makes a new attempt.
    failed_ = false;
    return;
  }
  // After a failed opening, later calls don't try again, which would log the same error at every
  // update.
  if (listener_ || failed_) return;
  (void)token(false);
  // A token exists from here on, before the first request can arrive. The handlers capture `this`,
  // so this object must stay in place while the listener is open.
  RemoteListener::Handlers handlers;
  handlers.delay = [this](const std::string& peer) { return guard_.delay(peer, std::chrono::steady_clock::now()); };
  handlers.answer = [this](const Request& request, std::optional<std::string_view> authorization,
                           const std::string& peer) { return answer(request, authorization, peer); };
  auto opened = RemoteListener::open(loop_.io(), options_, std::move(handlers));
  if (!opened) {
    failed_ = true;
    loop_.log("remote control: " + opened.error());
    return;
  }
  listener_ = std::move(*opened);
  if (!RemoteListener::isLoopback(options_.address)) {
    loop_.log("warning: remote control listens on " + options_.address +
              ", reachable from other machines; anyone who learns the token controls the mixer, and requests travel "
              "unencrypted");
  }
  loop_.log("remote control on " + listener_->url() + " (at most " + std::to_string(listener_->maxConnections()) +
            " connections; token: 'quorel mixer token')");
}

std::string RemoteSwitch::answer(const Request& request, std::optional<std::string_view> authorization,
                                 const std::string& peer) {
  const std::optional<std::string_view> bearer =
      authorization ? RemoteRoutes::bearerToken(*authorization) : std::nullopt;
  // The routes ask for the token and the state when a request is answered, so a renewed token
  // counts from the next request without opening the listener again.
  RemoteRoutes routes({
      .token = [this] { return loop_.mixer().config().remoteToken; },
      .state = [this] { return loop_.mixer().state(loop_.now()).encode() + "\n"; },
      .status = [this] { return json::encode(loop_.status()) + "\n"; },
      .execute = [this](const LinkCommand& command) { return commands_.execute(command, CommandExecutor::From::remote); },
  });
  // This branch only counts and logs the refusal; the reply to the client comes from the routes
  // below, given the same bearer token.
  if (!routes.authorised(bearer)) {
    // Refusals reach the log as a count per interval, never a line each.
    const std::string what =
        std::string(bearer ? "wrong token" : "no token") + " (" + request.method + " " + request.path + ")";
    if (auto line = guard_.failed(peer, what, std::chrono::steady_clock::now())) loop_.log("remote: " + *line);
  }
  return routes.answer(request, bearer).bytes();
}

}  // namespace quorel
