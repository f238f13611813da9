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

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/commands/link_command.h"
#include "core/remote/remote_api.h"
#include "mixer/outcome.h"
#include "mixer/remote/guard.h"  // the listener's other half: how refused peers are slowed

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

}  // namespace quorel
