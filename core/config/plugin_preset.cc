#include "core/config/plugin_preset.h"

#include "core/json/base64.h"
#include "core/json/json.h"

namespace quorel {

namespace {

// A byte string as its base64 text.
struct Base64Bytes {
  std::string bytes;
};

}  // namespace

template <>
struct json::Codec<Base64Bytes> {
  static json::Result<Base64Bytes> read(const json::Node& node) {
    if (!node.value().is_string()) return std::unexpected(node.expected("a base64 string"));
    auto bytes = base64::decode(node.value().get_ref<const std::string&>());
    if (!bytes) return std::unexpected(node.error("expected standard base64 with padding"));
    return Base64Bytes{std::move(*bytes)};
  }
  static void write(json::Value& out, const Base64Bytes& b) { out = base64::encode(b.bytes); }
};

std::string PluginPreset::id() const {
  return std::to_string(type) + "-" + std::to_string(subtype) + "-" + std::to_string(manufacturer);
}

json::Result<PluginPreset> json::Codec<PluginPreset>::read(const json::Node& node) {
  PluginPreset p;
  std::optional<Base64Bytes> state;
  json::Fields f(node);
  f.required("type", p.type)
      .required("subtype", p.subtype)
      .required("manufacturer", p.manufacturer)
      .required("name", p.name)
      .optional("state", state);
  if (state) p.state = std::move(state->bytes);
  return f.result(std::move(p));
}

void json::Codec<PluginPreset>::write(json::Value& out, const PluginPreset& p) {
  json::Object o(out);
  o.field("type", p.type).field("subtype", p.subtype).field("manufacturer", p.manufacturer).field("name", p.name);
  if (p.state) o.field("state", Base64Bytes{*p.state});
}

}  // namespace quorel
