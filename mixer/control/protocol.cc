#include "mixer/control/protocol.h"

#include "core/json/json.h"

namespace quorel::ControlProtocol {

std::expected<Request, std::string> read(std::string_view line) {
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
    if (*it != true) return std::unexpected("\"status\" must be true");
    return StatusRequest{};
  }
  return std::unexpected("unknown request: expected the key \"link\" or \"status\"");
}

std::string linkRequest(std::string_view link) {
  json::Value v = json::Value::object();
  v["link"] = std::string(link);
  return json::dump(v);
}

std::string linkRequest(const LinkCommand& command) {
  constexpr std::string_view scheme = "quorel://";
  const std::string url = command.url();
  return linkRequest(std::string_view(url).substr(scheme.size()));
}

std::string statusRequest() { return R"({"status":true})"; }

std::string success(const json::Value& fields) {
  json::Value v = json::Value::object();
  v["ok"] = true;
  if (fields.is_object()) {
    for (auto it = fields.begin(); it != fields.end(); ++it) v[it.key()] = it.value();
  }
  return json::dump(v);
}

std::string failure(std::string_view why) {
  json::Value v = json::Value::object();
  v["ok"] = false;
  v["error"] = std::string(why);
  return json::dump(v);
}

}  // namespace quorel::ControlProtocol
