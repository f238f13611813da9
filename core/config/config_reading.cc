#include "core/config/config_reading.h"

#include <algorithm>
#include <optional>

#include "core/json/json.h"
#include "core/text/text.h"

namespace quorel {

namespace {

using Gains = std::array<float, EQ::bandCount>;

// What one equaliser place held before this read.
struct Before {
  Gains gains;
  std::string preset;
};

std::string presetNames() {
  std::string out;
  for (const auto& p : EQ::presets) {
    if (!out.empty()) out += ", ";
    out += "\"" + std::string(p.name) + "\"";
  }
  return out;
}

bool allNumbers(const json::Value& list) {
  return std::all_of(list.begin(), list.end(), [](const json::Value& v) { return v.is_number(); });
}

// The gains of a list of exactly ten numbers, else nothing.
std::optional<Gains> gainsOf(const json::Value* list) {
  if (list == nullptr || !list->is_array() || list->size() != EQ::bandCount || !allNumbers(*list)) return std::nullopt;
  Gains out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = (*list)[i].get<float>();
  return out;
}

json::Value* member(json::Value& object, std::string_view key) {
  auto it = object.find(std::string(key));
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Applies the rules of the header to one place: `object` holds `listKey` and `nameKey`.
void settle(json::Value& object, const json::Node& at, std::string_view listKey, std::string_view nameKey,
            const std::optional<Before>& before, std::vector<std::string>& notes) {
  if (!object.is_object()) return;  // the decoder names the wrong kind
  const std::string listPath = at.childPath(listKey);
  std::optional<std::string> misfit;
  if (json::Value* list = member(object, listKey);
      list && list->is_array() && list->size() != EQ::bandCount && allNumbers(*list)) {
    misfit = listPath + ": expected " + std::to_string(EQ::bandCount) + " gains in dB, got " +
             std::to_string(list->size());
    if (before) {
      *list = json::toValue(std::vector<float>(before->gains.begin(), before->gains.end()));
    } else {
      object.erase(std::string(listKey));
    }
  }
  std::optional<std::string> chosen;
  const json::Value* name = member(object, nameKey);
  if (name && name->is_string()) {
    const std::string preset = name->get_ref<const std::string&>();  // a copy: the object changes below
    const json::Value* list = member(object, listKey);
    const bool alone = list == nullptr || (before && before->preset != preset && gainsOf(list) == before->gains);
    if (alone) {
      if (auto gains = EQ::preset(preset)) {
        object[std::string(listKey)] = json::toValue(std::vector<float>(gains->begin(), gains->end()));
        chosen = preset;
      } else {
        notes.push_back(at.childPath(nameKey) + ": no preset is named \"" + preset + "\" (presets: " + presetNames() +
                        "); the gains stay as they were");
      }
    }
  }
  if (misfit) {
    std::string outcome = chosen          ? "the gains of the preset \"" + *chosen + "\" are used"
                          : before        ? std::string("the previous gains are kept")
                                          : std::string("the gains are flat until it is fixed");
    notes.push_back(*misfit + "; " + outcome);
  }
}

std::optional<Before> beforeApp(const AppSettingsMap* apps, const std::string& key) {
  if (apps == nullptr) return std::nullopt;
  auto it = apps->find(key);
  if (it == apps->end()) return std::nullopt;
  return Before{it->second.eq, it->second.eqPreset};
}

void settleApps(json::Value& apps, const json::Node& at, const AppSettingsMap* before, std::vector<std::string>& notes) {
  if (!apps.is_object()) return;
  for (auto it = apps.begin(); it != apps.end(); ++it) {
    const json::Node app(it.value(), at.childPath(it.key()));
    settle(it.value(), app, "eq", "eqPreset", beforeApp(before, it.key()), notes);
  }
}

const Profile* profileNamed(const Config* previous, const json::Value& profile) {
  if (previous == nullptr || !profile.is_object()) return nullptr;
  auto name = profile.find("name");
  if (name == profile.end() || !name->is_string()) return nullptr;
  const std::string& n = name->get_ref<const std::string&>();
  auto it = std::find_if(previous->profiles.begin(), previous->profiles.end(),
                         [&](const Profile& p) { return text::canonicallyEqual(p.name, n); });
  return it == previous->profiles.end() ? nullptr : &*it;
}

}  // namespace

json::Result<ConfigReading> readConfig(const json::Value& document, const Config* previous) {
  ConfigReading out;
  json::Value patched = document;
  const json::Node root(patched, "");
  if (patched.is_object()) {
    if (json::Value* apps = member(patched, "apps")) {
      settleApps(*apps, json::Node(*apps, root.childPath("apps")), previous ? &previous->apps : nullptr, out.notes);
    }
    if (json::Value* profiles = member(patched, "profiles"); profiles && profiles->is_array()) {
      const json::Node list(*profiles, root.childPath("profiles"));
      for (std::size_t i = 0; i < profiles->size(); ++i) {
        json::Value& profile = (*profiles)[i];
        const Profile* was = profileNamed(previous, profile);
        if (!profile.is_object()) continue;
        if (json::Value* apps = member(profile, "apps")) {
          const json::Node at(profile, list.childPath(i));
          settleApps(*apps, json::Node(*apps, at.childPath("apps")), was ? &was->apps : nullptr, out.notes);
        }
      }
    }
    std::optional<Before> system;
    if (previous) system = Before{previous->systemEQ, previous->systemEQPreset};
    settle(patched, root, "systemEQ", "systemEQPreset", system, out.notes);
  }
  auto config = root.read<Config>();
  if (!config) return std::unexpected(std::move(config.error()));
  out.config = std::move(*config);
  return out;
}

}  // namespace quorel
