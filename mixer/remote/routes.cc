#include "mixer/remote/routes.h"

#include <algorithm>

#include "core/json/json.h"

namespace quorel {

namespace {

constexpr std::string_view textType = "text/plain; charset=utf-8";
constexpr std::string_view jsonType = "application/json";

constexpr std::string_view helpText =
    "Quorel remote control. Every request carries the token ('quorel mixer token') as\n"
    "  Authorization: Bearer <token>\n"
    "GET /state     the mixer's public state (JSON)\n"
    "POST /command  a command body, e.g. {\"link\":\"volume?app=org.example.Player&value=50\"}:\n"
    "               the command carried out, as JSON (400: no command, or nothing changed)\n";

RemoteReply textReply(int status, std::string body) { return {status, std::string(textType), std::move(body)}; }

RemoteReply jsonReply(int status, const json::Value& body) { return {status, std::string(jsonType), json::dump(body) + "\n"}; }

bool asciiSame(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

std::string RemoteReply::bytes() const { return RemoteAPI::response(status, type, body); }

std::optional<std::string_view> RemoteRoutes::bearerToken(std::string_view authorization) {
  constexpr std::string_view scheme = "bearer";
  if (authorization.size() <= scheme.size() || !asciiSame(authorization.substr(0, scheme.size()), scheme) ||
      authorization[scheme.size()] != ' ') {
    return std::nullopt;
  }
  std::string_view token = authorization.substr(scheme.size());
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
  if (token.empty()) return std::nullopt;
  return token;
}

bool RemoteRoutes::authorised(std::optional<std::string_view> bearer) const {
  return bearer && RemoteAPI::sameSecret(*bearer, hooks_.token());
}

RemoteReply RemoteRoutes::answer(const Request& request, std::optional<std::string_view> bearer) const {
  if (!authorised(bearer)) {
    return textReply(401, "Unauthorized: send the token ('quorel mixer token') as \"Authorization: Bearer <token>\".\n");
  }
  if (request.path == "/") {
    if (request.method != "GET") return textReply(400, "GET / only.\n");
    return textReply(200, std::string(helpText));
  }
  if (request.path == "/state") {
    if (request.method != "GET") return textReply(400, "GET /state only.\n");
    return {200, std::string(jsonType), hooks_.state()};
  }
  if (request.path == "/command") {
    if (request.method != "POST") return textReply(400, "POST /command only, with a body such as {\"link\":\"mute?app=…\"}.\n");
    auto command = RemoteAPI::command(request.body);
    if (!command) {
      json::Value error = json::Value::object();
      error["error"] = "the body gives no command: expected a JSON object {\"link\":\"…\"} naming a quorel:// link";
      return jsonReply(400, error);
    }
    const Outcome outcome = hooks_.execute(*command);
    auto applied = json::parse(command->toJSON()).value_or(json::Value());
    if (outcome.done) return jsonReply(200, applied);
    json::Value error = json::Value::object();
    error["error"] = outcome.message;
    error["command"] = std::move(applied);
    return jsonReply(400, error);
  }
  return textReply(404, "Not found: " + request.path + " (see GET /).\n");
}

}  // namespace quorel
