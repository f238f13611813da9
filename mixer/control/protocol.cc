/*
 * Translates between the lines of the control socket and typed values, in both directions. `read`
 * parses a line, picks the request kind by the first known key it finds and checks the body; the
 * request builders produce lines in the same form for the sending side. Tab and bridge bodies go
 * through the codecs at the end, which both directions share, so their field names must agree
 * there. Nothing here keeps state or does any input or output: callers add the newline, send the
 * line and carry out the request.
 */
#include "mixer/control/protocol.h"

#include <algorithm>

#include "core/json/json.h"

namespace quorel::ControlProtocol {

// Keys are tried in a fixed order and the first match decides, so a line with both "link" and
// "status" is read as a link and the rest is ignored. Only form is checked here; whether a device,
// tab or application exists is left to whoever carries out the request.
std::expected<Request, std::string> read(std::string_view line) {
  // Tested before parsing, so an oversized line costs no parse. A line of exactly 65536 bytes is
  // still accepted.
  if (line.size() > maxRequestBytes) {
    return std::unexpected("request too large: at most " + std::to_string(maxRequestBytes) + " bytes");
  }
  auto value = json::parse(line);
  if (!value) return std::unexpected("not JSON: " + value.error().message());
  if (!value->is_object()) return std::unexpected("a request is a JSON object, got " + json::describe(*value));
  if (auto it = value->find("link"); it != value->end()) {
    if (!it->is_string()) return std::unexpected("\"link\" must be a text, got " + json::describe(*it));
    return LinkRequest{it->get<std::string>()};
  }
  if (auto it = value->find("status"); it != value->end()) {
    // The value has to be true itself; {"status":false} is an error and not a request for nothing.
    if (*it != true) return std::unexpected("\"status\" must be true");
    return StatusRequest{};
  }
  if (auto it = value->find("tab"); it != value->end()) {
    auto tab = json::Node(*it, "tab").read<TabRequest>();
    if (!tab) return std::unexpected(tab.error().message());
    // The codec accepts an id on its own because both settings are optional, but such a request
    // would change nothing.
    if (!tab->volume && !tab->muted) return std::unexpected("a tab request sets \"volume\" or \"muted\"");
    return *tab;
  }
  if (auto it = value->find("bridge"); it != value->end()) {
    auto bridge = json::Node(*it, "bridge").read<BridgeRequest>();
    if (!bridge) return std::unexpected(bridge.error().message());
    // The codec only reads the name as a string, so the length and character rules are applied
    // here.
    if (!validBrowserName(bridge->browser)) {
      return std::unexpected("bridge.browser: a browser name is 1 to 64 letters, digits, spaces, '.', '-' or '_'");
    }
    return *bridge;
  }
  if (auto it = value->find("token"); it != value->end()) {
    if (*it == "show") return TokenRequest{false};
    if (*it == "new") return TokenRequest{true};
    return std::unexpected("\"token\" must be \"show\" or \"new\"");
  }
  if (auto it = value->find("subscribe"); it != value->end()) {
    SubscribeRequest subscribe;
    json::Fields f(json::Node(*it, "subscribe"));
    f.tolerant("levels", subscribe.levels);
    if (!f.ok()) return std::unexpected(f.error().message());
    return subscribe;
  }
  // The node's name becomes the start of the paths in error messages, such as "configure.app".
  // Names inside the change are still as the sender wrote them and must be resolved before
  // Configure::apply.
  if (auto it = value->find("configure"); it != value->end()) {
    auto change = Configure::read(json::Node(*it, "configure"));
    if (!change) return std::unexpected(change.error().message());
    return ConfigureRequest{std::move(*change)};
  }
  // Read field by field here, as this request has no codec among those below.
  if (auto it = value->find("output"); it != value->end()) {
    OutputRequest output;
    json::Fields f(json::Node(*it, "output"));
    f.required("device", output.device).optional("volume", output.volume).optional("muted", output.muted);
    if (!f.ok()) return std::unexpected(f.error().message());
    if (!output.volume && !output.muted) return std::unexpected("an output request sets \"volume\" or \"muted\"");
    // Both ends are valid, so 0 and 100 pass while -1 and 101 are refused. A missing volume skips
    // the check, leaving a mute-only request.
    if (output.volume && (*output.volume < 0 || *output.volume > 100)) {
      return std::unexpected("output.volume: expected a percent from 0 to 100, got " + std::to_string(*output.volume));
    }
    return output;
  }
  if (auto it = value->find("key"); it != value->end()) {
    KeyRequest key;
    if (*it == "up") {
      key.press = KeyRequest::Press::up;
    } else if (*it == "down") {
      key.press = KeyRequest::Press::down;
    } else if (*it == "mute") {
      key.press = KeyRequest::Press::mute;
    } else {
      // A string is quoted back as sent, so {"key":"left"} ends in: got "left". Other values are
      // only described.
      return std::unexpected("key: expected \"up\", \"down\" or \"mute\", got " +
                             (it->is_string() ? json::dump(*it) : json::describe(*it)));
    }
    // "alt" stands beside "key" in the request object instead of inside its value, so the fields
    // are read from the whole line, with an empty path.
    json::Fields f(json::Node(*value, ""));
    f.tolerant("alt", key.alt);
    if (!f.ok()) return std::unexpected(f.error().message());
    return key;
  }
  // The list has to name the same keys as the branches above; a new kind needs a branch, an entry
  // here and an alternative in Request.
  return std::unexpected(
      "unknown request: expected one of the keys \"link\", \"status\", \"tab\", \"bridge\", \"token\", "
      "\"subscribe\", \"configure\", \"output\", \"key\"");
}

// The ranges are spelled out in ASCII, so the result does not depend on the locale and bytes of
// non-ASCII letters fail. The limit counts bytes: 64 pass, 65 do not.
bool validBrowserName(std::string_view name) {
  // The empty case needs its own test because std::all_of is true for an empty range.
  if (name.empty() || name.size() > maxBrowserNameBytes) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' ||
           c == '-' || c == '_';
  });
}

// Building the line through JSON escapes quotes and newlines in the link, which keeps the request
// on one line.
std::string linkRequest(std::string_view link) {
  json::Value v = json::Value::object();
  v["link"] = std::string(link);
  return json::dump(v);
}

std::string linkRequest(const LinkCommand& command) {
  constexpr std::string_view scheme = "quorel://";
  // Kept in a named string because the view passed on below points into it.
  const std::string url = command.url();
  return linkRequest(std::string_view(url).substr(scheme.size()));
}

std::string statusRequest() { return R"({"status":true})"; }

std::string tabRequest(const TabRequest& request) {
  json::Value v = json::Value::object();
  v["tab"] = json::toValue(request);
  return json::dump(v);
}

std::string bridgeRequest(const BridgeRequest& request) {
  json::Value v = json::Value::object();
  v["bridge"] = json::toValue(request);
  return json::dump(v);
}

std::string tokenRequest(bool renew) { return renew ? R"({"token":"new"})" : R"({"token":"show"})"; }

std::string subscribeRequest(bool levels) {
  return levels ? R"({"subscribe":{"levels":true}})" : R"({"subscribe":{"levels":false}})";
}

std::string configureRequest(const Configure::Change& change) {
  json::Value v = json::Value::object();
  v["configure"] = Configure::write(change);
  return json::dump(v);
}

std::string keyRequest(const KeyRequest& request) {
  json::Value v = json::Value::object();
  switch (request.press) {
    case KeyRequest::Press::up: v["key"] = "up"; break;
    case KeyRequest::Press::down: v["key"] = "down"; break;
    case KeyRequest::Press::mute: v["key"] = "mute"; break;
  }
  // Written only when true, since `read` starts from false: a plain volume-up press is just
  // {"key":"up"}.
  if (request.alt) v["alt"] = true;
  return json::dump(v);
}

std::string tabCommandPush(const TabCommand& command) {
  json::Value v = json::Value::object();
  v["tabCommand"] = json::toValue(command);
  return json::dump(v);
}

// A "tabCommand" whose body cannot be read also gives nothing, and the reason is dropped, so the
// caller cannot tell it from an ordinary answer line.
std::optional<TabCommand> readTabCommandPush(std::string_view line) {
  auto value = json::parse(line);
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find("tabCommand");
  if (it == value->end()) return std::nullopt;
  auto command = json::Node(*it, "tabCommand").read<TabCommand>();
  return command ? std::optional(*command) : std::nullopt;
}

// "ok" goes in first and the fields are copied after it, so `fields` should not have an "ok" of
// its own: it would replace the flag. Anything but an object, such as null, adds nothing and
// leaves {"ok":true} or {"ok":false}.
std::string answer(bool ok, const json::Value& fields) {
  json::Value v = json::Value::object();
  v["ok"] = ok;
  if (fields.is_object()) {
    for (auto it = fields.begin(); it != fields.end(); ++it) v[it.key()] = it.value();
  }
  return json::dump(v);
}

std::string success(const json::Value& fields) { return answer(true, fields); }

std::string failure(std::string_view why) {
  json::Value v = json::Value::object();
  v["ok"] = false;
  v["error"] = std::string(why);
  return json::dump(v);
}

}  // namespace quorel::ControlProtocol

namespace quorel {

// Only the id is required. That at least one of volume and muted is present is checked by
// ControlProtocol::read, not here.
json::Result<ControlProtocol::TabRequest> json::Codec<ControlProtocol::TabRequest>::read(const json::Node& node) {
  ControlProtocol::TabRequest r;
  json::Fields f(node);
  f.required("id", r.id).optional("browser", r.browser).optional("volume", r.volume).optional("muted", r.muted);
  return f.result(std::move(r));
}

// The keys must match those in `read` above, or requests from tabRequest would no longer be
// understood.
void json::Codec<ControlProtocol::TabRequest>::write(json::Value& out, const ControlProtocol::TabRequest& r) {
  json::Object(out).field("id", r.id).optional("browser", r.browser).optional("volume", r.volume).optional("muted", r.muted);
}

// The report may be missing, so a bridge can introduce itself by name before it has any tabs to
// tell of.
json::Result<ControlProtocol::BridgeRequest> json::Codec<ControlProtocol::BridgeRequest>::read(const json::Node& node) {
  ControlProtocol::BridgeRequest r;
  json::Fields f(node);
  f.required("browser", r.browser).optional("report", r.report);
  return f.result(std::move(r));
}

void json::Codec<ControlProtocol::BridgeRequest>::write(json::Value& out, const ControlProtocol::BridgeRequest& r) {
  json::Object(out).field("browser", r.browser).optional("report", r.report);
}

}  // namespace quorel
