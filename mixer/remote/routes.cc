/*
 * Turns a parsed request into a status, a content type and a body. The checks run in a fixed
 * order: token, path, method, and for a command the body, so the state, status and execute hooks
 * run only once everything before them has passed. `bearerToken` cuts the credentials out of a
 * header value beforehand, and `RemoteReply::bytes` serialises the finished reply afterwards.
 * Nothing is kept between requests except the hooks.
 */
#include "mixer/remote/routes.h"

#include <algorithm>

#include "core/json/json.h"
#include "core/text/lexical.h"

namespace quorel {

namespace {

constexpr std::string_view textType = "text/plain; charset=utf-8";
constexpr std::string_view jsonType = "application/json";

constexpr std::string_view helpText =
    "Quorel remote control. Every request carries the token ('quorel mixer token') as\n"
    "  Authorization: Bearer <token>\n"
    "GET /state     the mixer's public state (JSON)\n"
    "GET /status    everything the mixer sees, as 'quorel mixer status --json' prints it\n"
    "POST /command  a command body, e.g. {\"link\":\"volume?app=org.example.Player&value=50\"}:\n"
    "               the command carried out, as JSON (400: no command, or nothing changed)\n";

RemoteReply textReply(int status, std::string body) { return {status, std::string(textType), std::move(body)}; }

RemoteReply jsonReply(int status, const json::Value& body) { return {status, std::string(jsonType), json::dump(body) + "\n"}; }

}  // namespace

std::string RemoteReply::bytes() const { return RemoteAPI::response(status, type, body); }

std::optional<std::string_view> RemoteRoutes::bearerToken(std::string_view authorization) {
  constexpr std::string_view scheme = "bearer";
  // The size test has to come first: it keeps the index 6 below in range. "Bearer" alone stops
  // there, while "Bearerabc" fails because its seventh character is not a space.
  if (authorization.size() <= scheme.size() || !text::equalsIgnoringASCIICase(authorization.substr(0, scheme.size()), scheme) ||
      authorization[scheme.size()] != ' ') {
    return std::nullopt;
  }
  // Still begins with the separating space, so "Bearer " shrinks to nothing here and counts as no
  // token. The result is a view into the caller's header text and must not outlive it.
  std::string_view token = authorization.substr(scheme.size());
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
  if (token.empty()) return std::nullopt;
  return token;
}

bool RemoteRoutes::authorised(std::optional<std::string_view> bearer) const {
  // The token is fetched anew for each check, so a changed token counts from the next request on.
  // Without a bearer the hook is not called.
  return bearer && RemoteAPI::sameSecret(*bearer, hooks_.token());
}

RemoteReply RemoteRoutes::answer(const Request& request, std::optional<std::string_view> bearer) const {
  // Comes before the path is looked at, so a caller without the token gets 401 for unknown paths
  // too and cannot tell which ones exist.
  if (!authorised(bearer)) {
    return textReply(RemoteReply::unauthorized, "Unauthorized: send the token ('quorel mixer token') as \"Authorization: Bearer <token>\".\n");
  }
  if (request.path == "/") {
    if (request.method != "GET") return textReply(RemoteReply::badRequest, "GET / only.\n");
    return textReply(RemoteReply::ok, std::string(helpText));
  }
  if (request.path == "/state") {
    if (request.method != "GET") return textReply(RemoteReply::badRequest, "GET /state only.\n");
    // The hook's text is already JSON and goes out unchanged, unlike `jsonReply`, which serialises
    // a value and adds a newline.
    return {RemoteReply::ok, std::string(jsonType), hooks_.state()};
  }
  if (request.path == "/status") {
    if (request.method != "GET") return textReply(RemoteReply::badRequest, "GET /status only.\n");
    return {RemoteReply::ok, std::string(jsonType), hooks_.status()};
  }
  if (request.path == "/command") {
    if (request.method != "POST") return textReply(RemoteReply::badRequest, "POST /command only, with a body such as {\"link\":\"mute?app=…\"}.\n");
    auto command = RemoteAPI::command(request.body);
    if (!command) {
      json::Value error = json::Value::object();
      error["error"] = "the body gives no command: expected a JSON object {\"link\":\"…\"} naming a quorel:// link";
      return jsonReply(RemoteReply::badRequest, error);
    }
    const CommandOutcome outcome = hooks_.execute(*command);
    json::Value fields = outcome.fields(*command);
    // Done: the command carried out; otherwise why not, with the command.
    if (outcome.done) return jsonReply(RemoteReply::ok, fields["command"]);
    // Sends the whole object, reason and command together; success above sends only the inner
    // command object.
    return jsonReply(RemoteReply::badRequest, fields);
  }
  return textReply(RemoteReply::notFound, "Not found: " + request.path + " (see GET /).\n");
}

}  // namespace quorel
