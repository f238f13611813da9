#include "panel/requests.h"

#include <algorithm>
#include <cmath>

#include "core/config/app_settings.h"
#include "mixer/control/configure.h"
#include "mixer/control/protocol.h"

namespace quorel::PanelRequests {

namespace {

std::string configure(json::Value body) {
  json::Value v = json::Value::object();
  v["configure"] = std::move(body);
  return json::dump(v);
}

// The named keys of a record's JSON form, in the order asked.
template <class Field, class T>
json::Value pick(const T& record, std::initializer_list<Field> fields) {
  const json::Value all = json::toValue(record);
  json::Value out = json::Value::object();
  for (Field f : fields) {
    const std::string name(key(f));
    if (auto it = all.find(name); it != all.end()) out[name] = *it;
  }
  return out;
}

}  // namespace

std::string_view key(AppField field) {
  switch (field) {
    case AppField::eq: return "eq";
    case AppField::eqPreset: return "eqPreset";
    case AppField::balance: return "balance";
    case AppField::mono: return "mono";
    case AppField::autoLevel: return "autoLevel";
    case AppField::spikeGuard: return "spikeGuard";
  }
  return {};
}

std::string_view key(ConfigField field) {
  switch (field) {
    case ConfigField::quiet: return "quiet";
    case ConfigField::quietForced: return "quietForced";
    case ConfigField::ducking: return "ducking";
    case ConfigField::duckLevel: return "duckLevel";
    case ConfigField::systemEQ: return "systemEQ";
    case ConfigField::systemEQPreset: return "systemEQPreset";
    case ConfigField::hearing: return "hearing";
    case ConfigField::remote: return "remote";
  }
  return {};
}

std::string subscribe(bool levels) {
  json::Value v = json::Value::object();
  v["subscribe"] = {{"levels", levels}};
  return json::dump(v);
}

std::string configureApp(std::string_view key, const AppSettings& settings, std::initializer_list<AppField> fields) {
  json::Value body = json::Value::object();
  body["app"] = std::string(key);
  body["settings"] = pick(settings, fields);
  return configure(std::move(body));
}

std::string resetApp(std::string_view key) {
  json::Value body = json::Value::object();
  body["app"] = std::string(key);
  body["reset"] = true;
  return configure(std::move(body));
}

std::string configureDevice(std::string_view node, const std::optional<DeviceRule>& rule) {
  json::Value body = json::Value::object();
  body["device"] = std::string(node);
  body["rule"] = rule ? json::toValue(*rule) : json::Value();
  return configure(std::move(body));
}

std::string configureConfig(const Config& config, std::initializer_list<ConfigField> fields) {
  json::Value body = json::Value::object();
  json::Value picked = pick(config, fields);
  // An absent quietForced (back to the schedule) is sent as null, so the mixer clears it.
  for (ConfigField f : fields) {
    if (f == ConfigField::quietForced && !config.quietForced) picked[std::string(key(f))] = nullptr;
  }
  body["config"] = std::move(picked);
  return configure(std::move(body));
}

std::string saveProfile(std::string_view name) {
  json::Value body = json::Value::object();
  body["profile"] = {{"save", std::string(name)}};
  return configure(std::move(body));
}

std::string renameProfile(std::string_view from, std::string_view to) {
  json::Value body = json::Value::object();
  body["profile"] = {{"rename", {std::string(from), std::string(to)}}};
  return configure(std::move(body));
}

std::string deleteProfile(std::string_view name) {
  json::Value body = json::Value::object();
  body["profile"] = {{"delete", std::string(name)}};
  return configure(std::move(body));
}

std::string importCorrection(std::string_view name, std::string_view text, std::string_view node) {
  return ControlProtocol::configureRequest(Configure::CorrectionChange{
      .kind = Configure::CorrectionChange::Kind::import,
      .name = std::string(name),
      .text = std::string(text),
      .device = node.empty() ? std::nullopt : std::optional<std::string>(node)});
}

std::string removeCorrection(std::string_view name) {
  return ControlProtocol::configureRequest(Configure::CorrectionChange{
      .kind = Configure::CorrectionChange::Kind::remove, .name = std::string(name), .text = {}, .device = std::nullopt});
}

std::string outputVolume(std::string_view node, std::int64_t percent) {
  json::Value v = json::Value::object();
  v["output"] = {{"device", std::string(node)}, {"volume", std::clamp<std::int64_t>(percent, 0, 100)}};
  return json::dump(v);
}

std::string outputMute(std::string_view node, bool muted) {
  json::Value v = json::Value::object();
  v["output"] = {{"device", std::string(node)}, {"muted", muted}};
  return json::dump(v);
}

std::expected<Incoming, std::string> read(std::string_view line) {
  auto value = json::parse(line);
  if (!value) return std::unexpected("not JSON: " + value.error().message());
  if (!value->is_object()) return std::unexpected("not an object");
  if (auto ok = value->find("ok"); ok != value->end()) {
    if (!ok->is_boolean()) return std::unexpected("\"ok\" must be true or false");
    Answer answer;
    answer.ok = ok->get<bool>();
    if (auto error = value->find("error"); error != value->end() && error->is_string()) answer.error = error->get<std::string>();
    if (auto status = value->find("status"); status != value->end()) {
      auto decoded = json::Node(*status, "status").read<MixerStatus>();
      if (!decoded) return std::unexpected(decoded.error().message());
      answer.status = std::move(*decoded);
    }
    answer.fields = std::move(*value);
    return answer;
  }
  if (auto status = value->find("status"); status != value->end()) {
    auto decoded = json::Node(*status, "status").read<MixerStatus>();
    if (!decoded) return std::unexpected(decoded.error().message());
    return StatusPush{std::move(*decoded)};
  }
  if (auto levels = value->find("levels"); levels != value->end()) {
    if (!levels->is_object()) return std::unexpected("\"levels\" must be an object");
    Levels out;
    for (const auto& [app, peak] : levels->items()) {
      if (!peak.is_number()) return std::unexpected("levels[\"" + app + "\"]: expected a number");
      const double p = peak.get<double>();
      if (!std::isfinite(p)) continue;
      out.peaks.emplace(app, static_cast<float>(std::clamp(p, 0.0, 1.0)));
    }
    return out;
  }
  return std::unexpected("no known key");
}

}  // namespace quorel::PanelRequests
