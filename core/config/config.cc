#include "core/config/config.h"

#include <algorithm>

#include "core/config/detail/band_gains.h"
#include "core/json/json.h"

namespace quorel {

// ---- KeyMode ----

std::string_view KeyMode::rawValue() const {
  switch (case_) {
    case off:
      return "off";
    case withOption:
      return "withOption";
    case always:
      return "always";
  }
  return "withOption";
}

std::optional<KeyMode> KeyMode::fromRawValue(std::string_view raw) {
  for (Case c : allCases) {
    if (KeyMode(c).rawValue() == raw) return KeyMode(c);
  }
  return std::nullopt;
}

std::string_view KeyMode::title() const {
  switch (case_) {
    case off:
      return "Mac volume, as usual";
    case withOption:
      return "App in front while \u2325 is held";
    case always:
      return "App in front (\u2325 for the Mac)";
  }
  return "";
}

// ---- Queries ----

AppSettings Config::settings(std::string_view key) const {
  auto it = apps.find(key);
  return it == apps.end() ? AppSettings() : it->second;
}

bool Config::hasSystemEQ() const {
  return std::any_of(systemEQ.begin(), systemEQ.end(), [](float g) { return !(g == 0); });
}

float Config::softwareGain(std::string_view key) const {
  if (std::any_of(softwareMuted.begin(), softwareMuted.end(),
                  [&](const std::string& k) { return text::canonicallyEqual(k, key); }))
    return 0;
  auto it = softwareVolumes.find(key);
  if (it == softwareVolumes.end()) return 1;
  float v = it->second;
  v = !(v > 0) ? 0.0f : std::min(v, 1.0f);
  return v * v;
}

std::optional<DeviceRule> Config::rule(std::string_view deviceUID) const {
  auto it = std::find_if(rules.begin(), rules.end(),
                         [&](const DeviceRule& r) { return text::canonicallyEqual(r.deviceUID, deviceUID); });
  if (it == rules.end()) return std::nullopt;
  return *it;
}

bool Config::isQuiet(std::int64_t minute) const { return quietForced ? *quietForced : quiet.covers(minute); }

std::optional<std::int64_t> Config::volumeCap(std::string_view deviceUID, std::int64_t minute) const {
  std::optional<std::int64_t> cap;
  if (auto r = rule(deviceUID)) cap = r->maxVolume;
  if (isQuiet(minute)) cap = cap ? std::min(*cap, quiet.cap) : quiet.cap;
  return cap;
}

// ---- Changes ----

void Config::set(const AppSettings& settings, std::string_view key) {
  if (settings.isNeutral() && !settings.outputUID && settings.alsoOutputUIDs.empty()) {
    if (auto it = apps.find(key); it != apps.end()) apps.erase(it);
    return;
  }
  if (auto it = apps.find(key); it != apps.end()) {
    it->second = settings;
  } else {
    apps.emplace(std::string(key), settings);
  }
}

void Config::saveProfile(std::string_view name) {
  std::string_view trimmedName = text::trimmed(name);
  if (trimmedName.empty()) return;
  Profile profile{std::string(trimmedName), apps};
  auto it = std::find_if(profiles.begin(), profiles.end(),
                         [&](const Profile& p) { return text::canonicallyEqual(p.name, trimmedName); });
  if (it != profiles.end()) {
    *it = std::move(profile);
  } else {
    profiles.push_back(std::move(profile));
  }
  activeProfile = std::string(trimmedName);
}

bool Config::applyProfile(std::string_view name) {
  auto it = std::find_if(profiles.begin(), profiles.end(),
                         [&](const Profile& p) { return text::canonicallyEqual(p.name, name); });
  if (it == profiles.end()) return false;
  apps = it->apps;
  activeProfile = std::string(name);
  return true;
}

void Config::deleteProfile(std::string_view name) {
  std::erase_if(profiles, [&](const Profile& p) { return text::canonicallyEqual(p.name, name); });
  if (activeProfile && text::canonicallyEqual(*activeProfile, name)) activeProfile.reset();
  for (auto& r : rules) {
    if (r.profile && text::canonicallyEqual(*r.profile, name)) r.profile.reset();
  }
}

void Config::setRule(const DeviceRule& rule) {
  auto it = std::find_if(rules.begin(), rules.end(),
                         [&](const DeviceRule& r) { return text::canonicallyEqual(r.deviceUID, rule.deviceUID); });
  if (it != rules.end()) {
    if (rule.isEmpty()) {
      rules.erase(it);
    } else {
      *it = rule;
    }
  } else if (!rule.isEmpty()) {
    rules.push_back(rule);
  }
}

// ---- JSON ----

json::Result<KeyMode> json::Codec<KeyMode>::read(const json::Node& node) {
  if (!node.value().is_string()) return std::unexpected(node.expected("\"off\", \"withOption\" or \"always\""));
  auto mode = KeyMode::fromRawValue(node.value().get_ref<const std::string&>());
  if (!mode) {
    return std::unexpected(node.error("expected \"off\", \"withOption\" or \"always\", got " + json::dump(node.value())));
  }
  return *mode;
}

void json::Codec<KeyMode>::write(json::Value& out, KeyMode mode) { out = std::string(mode.rawValue()); }

json::Result<Profile> json::Codec<Profile>::read(const json::Node& node) {
  Profile p;
  json::Fields f(node);
  f.required("name", p.name).required("apps", p.apps);
  return f.result(std::move(p));
}

void json::Codec<Profile>::write(json::Value& out, const Profile& p) {
  json::Object(out).field("name", p.name).field("apps", p.apps);
}

json::Result<DeviceRule> json::Codec<DeviceRule>::read(const json::Node& node) {
  DeviceRule r;
  json::Fields f(node);
  f.required("deviceUID", r.deviceUID)
      .required("deviceName", r.deviceName)
      .optional("profile", r.profile)
      .optional("maxVolume", r.maxVolume)
      .optional("headphone", r.headphone);
  return f.result(std::move(r));
}

void json::Codec<DeviceRule>::write(json::Value& out, const DeviceRule& r) {
  json::Object(out)
      .field("deviceUID", r.deviceUID)
      .field("deviceName", r.deviceName)
      .optional("profile", r.profile)
      .optional("maxVolume", r.maxVolume)
      .optional("headphone", r.headphone);
}

json::Result<Config> json::Codec<Config>::read(const json::Node& node) {
  Config c;
  json::Fields f(node);
  f.tolerant("apps", c.apps)
      .tolerant("profiles", c.profiles)
      .tolerant("rules", c.rules)
      .optional("activeProfile", c.activeProfile)
      .tolerant("ducking", c.ducking)
      .tolerant("duckLevel", c.duckLevel)
      .tolerant("keyMode", c.keyMode)
      .tolerant("keyStep", c.keyStep)
      .tolerant("remember", c.remember)
      .tolerant("swipe", c.swipe)
      .tolerant("quiet", c.quiet)
      .optional("quietForced", c.quietForced)
      .tolerant("hearing", c.hearing)
      .tolerant("remote", c.remote)
      .tolerant("remoteToken", c.remoteToken);
  config::detail::readBandGains(f, "systemEQ", c.systemEQ);
  f.tolerant("systemEQPreset", c.systemEQPreset)
      .tolerant("softwareVolumes", c.softwareVolumes)
      .tolerant("softwareMuted", c.softwareMuted)
      .tolerant("pinned", c.pinned)
      .tolerant("pinMic", c.pinMic);
  return f.result(std::move(c));
}

void json::Codec<Config>::write(json::Value& out, const Config& c) {
  json::Object(out)
      .field("apps", c.apps)
      .field("profiles", c.profiles)
      .field("rules", c.rules)
      .optional("activeProfile", c.activeProfile)
      .field("ducking", c.ducking)
      .field("duckLevel", c.duckLevel)
      .field("keyMode", c.keyMode)
      .field("keyStep", c.keyStep)
      .field("remember", c.remember)
      .field("swipe", c.swipe)
      .field("quiet", c.quiet)
      .optional("quietForced", c.quietForced)
      .field("hearing", c.hearing)
      .field("remote", c.remote)
      .field("remoteToken", c.remoteToken)
      .field("systemEQ", config::detail::bandGainsList(c.systemEQ))
      .field("systemEQPreset", c.systemEQPreset)
      .field("softwareVolumes", c.softwareVolumes)
      .field("softwareMuted", c.softwareMuted)
      .field("pinned", c.pinned)
      .field("pinMic", c.pinMic);
}

}  // namespace quorel
