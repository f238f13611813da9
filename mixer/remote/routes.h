// The remote interface's decisions, pure: which answer a request gets, and how long a peer that
// keeps sending wrong tokens waits for it. The listener (listener.h) reads the requests and
// writes the answers; the service carries the commands out.
//
//   RemoteRoutes routes({.token = [] { return std::string("k7m3p9qrst"); },
//                        .state = [] { return std::string(R"({"apps":[]})"); },
//                        .status = [] { return std::string(R"({"connected":true,…})"); },
//                        .execute = [](const LinkCommand& c) { return CommandOutcome{true, "done"}; }});
//   routes.answer(request /* GET /state */, "k7m3p9qrst").status   // -> 200, the public state
//   routes.answer(request /* GET /state */, std::nullopt).status   // -> 401
//
//   RemoteGuard guard;
//   for (int i = 0; i < 10; ++i) guard.failed("192.0.2.7", now);
//   guard.delay("192.0.2.7", now)                                   // -> 2 s, for a minute
//
// Routes (every one needs the token, sent as "Authorization: Bearer <token>"):
//   GET /         a short help text (text/plain)
//   GET /state    the public state document (application/json)
//   GET /status   everything the mixer sees, as `quorel mixer status --json` prints it (MixerStatus)
//   POST /command a command body {"link":"mute?app=…"}: 200 with the applied command as JSON;
//                 400 for a body that gives no command, or a command that changes nothing (an
//                 unknown application: {"error":…,"command":…})
// 401 for a missing or wrong token (before anything else), 404 for other paths, 400 for another
// method on a known path.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/commands/link_command.h"
#include "core/remote/remote_api.h"
#include "mixer/outcome.h"

namespace quorel {

struct RemoteReply {
  // The statuses the routes answer with.
  static constexpr int ok = 200;
  static constexpr int badRequest = 400;
  static constexpr int unauthorized = 401;
  static constexpr int notFound = 404;

  int status = ok;
  std::string type;
  std::string body;
  // The whole response, as `RemoteAPI::response` writes it.
  std::string bytes() const;
};

class RemoteRoutes {
 public:
  struct Hooks {
    std::function<std::string()> token;                    // the current token ("" lets nothing in)
    std::function<std::string()> state;                    // the public state document
    std::function<std::string()> status;                   // the MixerStatus document
    std::function<CommandOutcome(const LinkCommand&)> execute;  // the one executor of link commands
  };

  explicit RemoteRoutes(Hooks hooks) : hooks_(std::move(hooks)) {}

  // The answer to one request; `bearer` is the token the request carried (its Authorization
  // header's credentials after "Bearer "), nothing when it carried none. The comparison with the
  // current token takes time that depends only on the length. Carries out a command.
  RemoteReply answer(const Request& request, std::optional<std::string_view> bearer) const;

  // Whether `bearer` is the current token.
  bool authorised(std::optional<std::string_view> bearer) const;

  // The credentials of an Authorization header value of the Bearer scheme (the scheme name in any
  // case, one or more spaces, then the token); nothing for another scheme or an empty token.
  [[nodiscard]] static std::optional<std::string_view> bearerToken(std::string_view authorization);

 private:
  Hooks hooks_;
};

// Counts wrong tokens per peer (its address) and slows a peer down that sends many: after
// `maxFailures` within `window`, every answer to it waits `delayTime` until fewer than
// `maxFailures` of its failures lie within the last `window`. Remembers at most `maxPeers`
// peers (the longest quiet one is forgotten first), so memory stays bounded whatever the
// addresses. O(maxFailures) per call, plus O(peers) when the table is full.
class RemoteGuard {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t maxFailures = 10;
  static constexpr std::chrono::seconds window{60};
  static constexpr std::chrono::seconds delayTime{2};
  static constexpr std::size_t maxPeers = 4096;

  // Notes a wrong or missing token from `peer` at `now`.
  void failed(std::string_view peer, Clock::time_point now);
  // How long to wait before answering `peer` at `now`: zero, or `delayTime`.
  Clock::duration delay(std::string_view peer, Clock::time_point now) const;
  std::size_t peers() const { return peers_.size(); }

 private:
  struct Failures {
    Clock::time_point times[maxFailures];  // a ring of the latest failures
    std::size_t next = 0;
    std::size_t count = 0;
    Clock::time_point last;
  };
  std::unordered_map<std::string, Failures> peers_;
};

}  // namespace quorel
