#include "mixer/control/configure.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "core/audio/biquad.h"
#include "core/audio/headphones.h"
#include "core/text/names.h"
#include "core/text/text.h"

namespace quorel::Configure {

namespace {

constexpr std::array<std::string_view, 10> appFields{"volume",     "muted",      "outputUID", "alsoOutputUIDs", "balance",
                                                     "mono",       "eqPreset",   "eq",        "autoLevel",      "spikeGuard"};
constexpr std::array<std::string_view, 3> ruleFields{"maxVolume", "profile", "headphone"};
constexpr std::array<std::string_view, 13> optionFields{
    "quiet",  "quietForced", "ducking",    "duckLevel",       "systemEQ",      "systemEQPreset", "hearing",
    "remote", "keyMode",     "keyStep",    "remember",        "softwareVolumes", "softwareMuted"};

std::string listed(std::span<const std::string_view> names) {
  std::string out;
  for (std::string_view n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

std::string listed(const std::vector<std::string>& names) {
  std::vector<std::string_view> views(names.begin(), names.end());
  return listed(views);
}

// The first key of `fields` that is not among `allowed`, as an error naming what is.
std::optional<std::string> unknownField(const json::Value& fields, std::string_view where,
                                        std::span<const std::string_view> allowed) {
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end()) {
      return std::string(where) + "." + it.key() + ": not a setting that can be changed here; settable: " +
             listed(allowed);
    }
  }
  return std::nullopt;
}

// An equaliser list must hold exactly ten gains within the equaliser's range (the document's
// reader would silently take any other list as flat).
std::optional<std::string> badGains(const json::Node& node) {
  const json::Value& v = node.value();
  if (!v.is_array() || v.size() != EQ::bandCount) {
    return node.path() + ": expected " + std::to_string(EQ::bandCount) + " gains in dB, got " + json::describe(v);
  }
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!v[i].is_number() || !(v[i].get<double>() >= EQ::range.lowerBound && v[i].get<double>() <= EQ::range.upperBound)) {
      return node.childPath(i) + ": expected a gain from -12 to 12 dB, got " + json::describe(v[i]);
    }
  }
  return std::nullopt;
}

std::optional<std::string> outOfRange(const json::Value& fields, std::string_view where, std::string_view key,
                                      double low, double high) {
  auto it = fields.find(std::string(key));
  if (it == fields.end() || !it->is_number()) return std::nullopt;  // the decoder names other kinds
  const double v = it->get<double>();
  if (v >= low && v <= high) return std::nullopt;
  return std::string(where) + "." + std::string(key) + ": expected a value from " + json::dump(json::toValue(low)) +
         " to " + json::dump(json::toValue(high)) + ", got " + json::describe(*it);
}

// The profile a person names: exactly, else in any case when that leaves one.
const Profile* findProfile(const Config& config, std::string_view name) {
  std::vector<std::string_view> names;
  for (const Profile& p : config.profiles) names.push_back(p.name);
  const auto found = text::matchingNames(name, names);
  return found.size() == 1 ? &config.profiles[found[0]] : nullptr;
}

// The built-in preset `name` names, exactly or in any case; the error, under `path`, gives the near
// names or all of them.
std::expected<const EQ::Preset*, std::string> presetNamed(std::string_view path, std::string_view name) {
  std::vector<std::string_view> names;
  std::vector<text::Named> shown;
  for (const auto& p : EQ::presets) {
    names.push_back(p.name);
    shown.push_back({p.name, {}});
  }
  const auto found = text::matchingNames(name, names);
  if (found.size() == 1) return &EQ::presets[found.front()];
  return std::unexpected(std::string(path) + ": " +
                         text::unknownName({"preset", "presets are", "there is no preset"}, name, shown));
}

std::string unknownProfile(const Config& config, std::string_view name) {
  std::vector<text::Named> names;
  for (const Profile& p : config.profiles) names.push_back({p.name, {}});
  return text::unknownName({"profile", "profiles are", "no profile is saved (save one with: quorel profile save NAME)"},
                           name, names);
}

}  // namespace

std::expected<std::string, std::string> profileNamed(const Config& config, std::string_view name) {
  if (const Profile* profile = findProfile(config, name)) return profile->name;
  return std::unexpected(unknownProfile(config, name));
}

namespace {

std::expected<std::string, std::string> applyApp(Config& config, const AppChange& change) {
  if (change.reset) {
    AppSettings neutral;
    neutral.outputUID = config.settings(change.key).outputUID;
    config.set(neutral, change.key);
    return change.key + ": settings reset";
  }
  const json::Value& fields = change.fields;
  if (auto bad = unknownField(fields, "settings", appFields)) return std::unexpected(*bad);
  const json::Node node(fields, "settings");
  if (fields.contains("eq")) {
    if (auto bad = badGains(json::Node(fields["eq"], node.childPath("eq")))) return std::unexpected(*bad);
  }
  if (auto bad = outOfRange(fields, "settings", "volume", 0, AppSettings::maxVolume)) return std::unexpected(*bad);
  if (auto bad = outOfRange(fields, "settings", "balance", -1, 1)) return std::unexpected(*bad);
  json::Value merged = json::toValue(config.settings(change.key));
  for (auto it = fields.begin(); it != fields.end(); ++it) merged[it.key()] = it.value();
  // A preset chosen alone brings its gains.
  if (fields.contains("eqPreset") && !fields.contains("eq") && fields["eqPreset"].is_string()) {
    auto preset = presetNamed("settings.eqPreset", fields["eqPreset"].get_ref<const std::string&>());
    if (!preset) return std::unexpected(preset.error());
    merged["eqPreset"] = std::string((*preset)->name);
    const auto gains = &(*preset)->gains;
    merged["eq"] = json::toValue(std::vector<float>(gains->begin(), gains->end()));
  }
  auto settings = json::Node(merged, "settings").read<AppSettings>();
  if (!settings) return std::unexpected(settings.error().message());
  config.set(*settings, change.key);
  return change.key + ": settings changed";
}

std::expected<std::string, std::string> applyRule(Config& config, const RuleChange& change,
                                                   std::span<const HeadphoneCorrection> imported) {
  json::Value fields = change.rule;
  // A whole rule as the document writes it names its device too: the request's device wins.
  if (fields.is_object()) {
    fields.erase("deviceUID");
    fields.erase("deviceName");
  }
  // Merging: the named fields over the device's present rule, null removing one.
  if (change.merge && fields.is_object() && !fields.empty()) {
    if (auto bad = unknownField(fields, "rule", ruleFields)) return std::unexpected(*bad);
    json::Value merged = json::Value::object();
    if (const auto existing = config.rule(change.device)) {
      merged = json::toValue(*existing);
      merged.erase("deviceUID");
      merged.erase("deviceName");
    }
    for (auto it = fields.begin(); it != fields.end(); ++it) {
      if (it->is_null()) {
        merged.erase(it.key());
      } else {
        merged[it.key()] = it.value();
      }
    }
    fields = std::move(merged);
  }
  if (fields.is_null() || (fields.is_object() && fields.empty())) {
    DeviceRule none;
    none.deviceUID = change.device;
    none.deviceName = change.deviceName;
    config.setRule(none);
    return change.device + ": rule removed";
  }
  if (!fields.is_object()) return std::unexpected("rule: expected an object or null, got " + json::describe(fields));
  if (auto bad = unknownField(fields, "rule", ruleFields)) return std::unexpected(*bad);
  if (auto bad = outOfRange(fields, "rule", "maxVolume", 0, AppSettings::maxVolume)) return std::unexpected(*bad);
  json::Value full = std::move(fields);
  full["deviceUID"] = change.device;
  full["deviceName"] = change.deviceName;
  auto rule = json::Node(full, "rule").read<DeviceRule>();
  if (!rule) return std::unexpected(rule.error().message());
  if (rule->profile) {
    const Profile* profile = findProfile(config, *rule->profile);
    if (!profile) return std::unexpected("rule.profile: " + unknownProfile(config, *rule->profile));
    rule->profile = profile->name;
  }
  // An empty model means "no correction" (no guess either); any other is a built-in model or an
  // imported correction, stored under its own spelling.
  if (rule->headphone && !rule->headphone->empty()) {
    std::vector<std::string_view> models = importedNames(imported);
    models.insert(models.end(), Headphones::names.begin(), Headphones::names.end());
    const auto found = text::matchingNames(*rule->headphone, models);
    if (found.size() != 1) {
      std::string why = "rule.headphone: unknown headphone model \"" + *rule->headphone + "\"";
      auto near = text::similarNames(*rule->headphone, models);
      if (!near.empty()) why += "; did you mean " + listed(near) + "?";
      return std::unexpected(why + " ('quorel headphones list' lists the models, 'quorel correction list' the "
                                   "imported corrections)");
    }
    rule->headphone = std::string(models[found.front()]);
  }
  config.setRule(*rule);
  return change.device + ": rule set";
}

std::expected<std::string, std::string> applyOptions(Config& config, const OptionsChange& change) {
  const json::Value& fields = change.fields;
  if (auto bad = unknownField(fields, "config", optionFields)) return std::unexpected(*bad);
  if (fields.contains("systemEQ")) {
    if (auto bad = badGains(json::Node(fields["systemEQ"], "config.systemEQ"))) return std::unexpected(*bad);
  }
  if (auto bad = outOfRange(fields, "config", "duckLevel", 0, 100)) return std::unexpected(*bad);
  if (auto bad = outOfRange(fields, "config", "keyStep", 1, AppSettings::maxVolume)) return std::unexpected(*bad);
  json::Value merged = json::toValue(config);
  for (auto it = fields.begin(); it != fields.end(); ++it) merged[it.key()] = it.value();
  if (fields.contains("systemEQPreset") && !fields.contains("systemEQ") && fields["systemEQPreset"].is_string()) {
    auto preset = presetNamed("config.systemEQPreset", fields["systemEQPreset"].get_ref<const std::string&>());
    if (!preset) return std::unexpected(preset.error());
    merged["systemEQPreset"] = std::string((*preset)->name);
    const auto gains = &(*preset)->gains;
    merged["systemEQ"] = json::toValue(std::vector<float>(gains->begin(), gains->end()));
  }
  auto decoded = json::Node(merged, "config").read<Config>();
  if (!decoded) return std::unexpected(decoded.error().message());
  config = std::move(*decoded);
  std::vector<std::string> names;
  for (auto it = fields.begin(); it != fields.end(); ++it) names.push_back(it.key());
  return "changed " + listed(names);
}

std::expected<std::string, std::string> applyProfile(Config& config, const ProfileChange& change) {
  using Kind = ProfileChange::Kind;
  switch (change.kind) {
    case Kind::save: {
      const std::string_view name = text::trimmed(change.name);
      if (name.empty()) return std::unexpected("a profile needs a name");
      config.saveProfile(name);
      return "profile saved: " + std::string(name);
    }
    case Kind::remove: {
      const Profile* profile = findProfile(config, change.name);
      if (!profile) return std::unexpected(unknownProfile(config, change.name));
      const std::string name = profile->name;
      config.deleteProfile(name);
      return "profile deleted: " + name;
    }
    case Kind::rename: {
      const Profile* from = findProfile(config, change.name);
      if (!from) return std::unexpected(unknownProfile(config, change.name));
      const std::string to(text::trimmed(change.newName));
      if (to.empty()) return std::unexpected("a profile needs a name");
      if (const Profile* taken = findProfile(config, to); taken && taken != from) {
        return std::unexpected("a profile named " + to + " exists already");
      }
      const std::string old = from->name;
      config.profiles[static_cast<std::size_t>(from - config.profiles.data())].name = to;
      if (config.activeProfile && text::canonicallyEqual(*config.activeProfile, old)) config.activeProfile = to;
      for (DeviceRule& r : config.rules) {
        if (r.profile && text::canonicallyEqual(*r.profile, old)) r.profile = to;
      }
      return "profile renamed: " + old + " → " + to;
    }
  }
  return std::unexpected("unknown profile change");
}

json::Result<std::string> readName(const json::Node& node) {
  auto name = node.read<std::string>();
  if (name && name->empty()) return std::unexpected(node.error("expected a name, got an empty string"));
  return name;
}

// {"correction":{"import":{"name":…,"text":…}},"device":…} or {"correction":{"remove":…}}.
json::Result<Change> readCorrection(const json::Node& node) {
  json::Fields f(node);
  const json::Node c = f.child("correction");
  constexpr std::string_view which = "an object with one of \"import\" or \"remove\"";
  if (!c.value().is_object() || c.value().size() != 1) return std::unexpected(c.expected(which));
  json::Fields cf(c);
  CorrectionChange change;
  if (cf.find("import")) {
    json::Fields imp(cf.child("import"));
    if (!imp.ok()) return std::unexpected(imp.error());
    if (!imp.find("name")) return std::unexpected(cf.child("import").error("expected \"name\" and \"text\""));
    auto name = readName(imp.child("name"));
    if (!name) return std::unexpected(name.error());
    change.name = std::move(*name);
    imp.required("text", change.text);
    if (!imp.ok()) return std::unexpected(imp.error());
    if (f.find("device")) {
      auto device = readName(f.child("device"));
      if (!device) return std::unexpected(device.error());
      change.device = std::move(*device);
    }
  } else if (cf.find("remove")) {
    auto name = readName(cf.child("remove"));
    if (!name) return std::unexpected(name.error());
    change.kind = CorrectionChange::Kind::remove;
    change.name = std::move(*name);
    if (f.find("device")) return std::unexpected(node.error("a removal takes no \"device\""));
  } else {
    return std::unexpected(c.expected(which));
  }
  return Change(std::move(change));
}

}  // namespace

json::Result<Change> read(const json::Node& node) {
  const json::Value& v = node.value();
  if (!v.is_object()) return std::unexpected(node.expected("an object"));
  json::Fields f(node);
  if (f.find("app")) {
    AppChange change;
    auto key = readName(f.child("app"));
    if (!key) return std::unexpected(key.error());
    change.key = std::move(*key);
    f.tolerant("reset", change.reset);
    if (!f.ok()) return std::unexpected(f.error());
    if (const json::Value* settings = f.find("settings"); settings && !settings->is_null()) {
      if (!settings->is_object()) return std::unexpected(f.child("settings").expected("an object"));
      change.fields = *settings;
    } else if (!change.reset) {
      return std::unexpected(node.error("expected \"settings\" or \"reset\": true with \"app\""));
    }
    if (change.fields.is_null()) change.fields = json::Value::object();
    return Change(std::move(change));
  }
  if (f.find("correction")) return readCorrection(node);
  if (f.find("device")) {
    RuleChange change;
    auto device = readName(f.child("device"));
    if (!device) return std::unexpected(device.error());
    change.device = std::move(*device);
    if (!f.find("rule")) return std::unexpected(node.error("expected \"rule\" with \"device\" (null removes it)"));
    change.rule = *f.find("rule");
    f.tolerant("merge", change.merge);
    if (!f.ok()) return std::unexpected(f.error());
    return Change(std::move(change));
  }
  if (const json::Value* options = f.find("config")) {
    if (!options->is_object()) return std::unexpected(f.child("config").expected("an object"));
    return Change(OptionsChange{*options});
  }
  if (const json::Value* profile = f.find("profile")) {
    const json::Node p = f.child("profile");
    if (!profile->is_object() || profile->size() != 1) {
      return std::unexpected(p.expected("an object with one of \"save\", \"rename\" or \"delete\""));
    }
    json::Fields pf(p);
    ProfileChange change;
    if (pf.find("save")) {
      auto name = readName(pf.child("save"));
      if (!name) return std::unexpected(name.error());
      change.name = std::move(*name);
    } else if (pf.find("delete")) {
      auto name = readName(pf.child("delete"));
      if (!name) return std::unexpected(name.error());
      change.kind = ProfileChange::Kind::remove;
      change.name = std::move(*name);
    } else if (pf.find("rename")) {
      auto names = pf.child("rename").read<std::vector<std::string>>();
      if (!names) return std::unexpected(names.error());
      if (names->size() != 2) return std::unexpected(pf.child("rename").expected("[old name, new name]"));
      change.kind = ProfileChange::Kind::rename;
      change.name = (*names)[0];
      change.newName = (*names)[1];
    } else {
      return std::unexpected(p.expected("an object with one of \"save\", \"rename\" or \"delete\""));
    }
    return Change(std::move(change));
  }
  return std::unexpected(node.error("expected one of \"app\", \"device\", \"config\", \"profile\" or \"correction\""));
}

json::Value write(const Change& change) {
  json::Value out = json::Value::object();
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, AppChange>) {
          out["app"] = c.key;
          if (c.reset) {
            out["reset"] = true;
          } else {
            out["settings"] = c.fields;
          }
        } else if constexpr (std::is_same_v<T, RuleChange>) {
          out["device"] = c.device;
          out["rule"] = c.rule;
          if (c.merge) out["merge"] = true;
        } else if constexpr (std::is_same_v<T, OptionsChange>) {
          out["config"] = c.fields;
        } else if constexpr (std::is_same_v<T, CorrectionChange>) {
          json::Value body = json::Value::object();
          if (c.kind == CorrectionChange::Kind::remove) {
            body["remove"] = c.name;
          } else {
            body["import"] = json::Value::object();
            body["import"]["name"] = c.name;
            body["import"]["text"] = c.text;
          }
          out["correction"] = std::move(body);
          if (c.kind == CorrectionChange::Kind::import && c.device) out["device"] = *c.device;
        } else {
          json::Value p = json::Value::object();
          switch (c.kind) {
            case ProfileChange::Kind::save: p["save"] = c.name; break;
            case ProfileChange::Kind::remove: p["delete"] = c.name; break;
            case ProfileChange::Kind::rename: p["rename"] = json::Value::array({c.name, c.newName}); break;
          }
          out["profile"] = std::move(p);
        }
      },
      change);
  return out;
}

std::expected<std::string, std::string> apply(Config& config, const Change& change,
                                              std::span<const HeadphoneCorrection> imported) {
  Config changed = config;  // untouched on failure
  auto result = std::visit(
      [&](const auto& c) -> std::expected<std::string, std::string> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, AppChange>) {
          return applyApp(changed, c);
        } else if constexpr (std::is_same_v<T, RuleChange>) {
          return applyRule(changed, c, imported);
        } else if constexpr (std::is_same_v<T, OptionsChange>) {
          return applyOptions(changed, c);
        } else if constexpr (std::is_same_v<T, CorrectionChange>) {
          return std::unexpected(std::string("an imported correction is stored by the running mixer, not in the "
                                             "configuration"));
        } else {
          return applyProfile(changed, c);
        }
      },
      change);
  if (result) config = std::move(changed);
  return result;
}

}  // namespace quorel::Configure

namespace quorel::Configure {

std::optional<std::string> badCorrectionName(std::string_view name) {
  if (text::trimmed(name).empty()) return "a correction needs a name";
  if (name.size() > CorrectionChange::maxNameBytes) {
    return "the name is longer than " + std::to_string(CorrectionChange::maxNameBytes) + " bytes; choose a shorter one";
  }
  if (!text::isValidUTF8(name) || text::printable(name) != name) {
    return "the name holds a control character (a tab or a line break, say); choose one without";
  }
  const std::string folded = text::lowercased(name);
  if (folded == "auto" || folded == "none") {
    return "\"" + std::string(name) +
           "\" is a word of 'quorel correction' (auto guesses the model, none asks for no correction); choose "
           "another name";
  }
  if (const auto found = text::matchingNames(name, Headphones::names); !found.empty()) {
    const std::string model(Headphones::names[found.front()]);
    return "\"" + model + "\" is a model of the built-in table; choose another name for the imported correction "
           "(such as \"" + model + " (mine)\")";
  }
  return std::nullopt;
}

std::vector<std::string_view> importedNames(std::span<const HeadphoneCorrection> imported) {
  std::vector<std::string_view> names;
  names.reserve(imported.size());
  for (const HeadphoneCorrection& c : imported) names.push_back(c.name);
  return names;
}

std::optional<std::size_t> findImported(std::span<const HeadphoneCorrection> imported, std::string_view name) {
  const auto found = text::matchingNames(name, importedNames(imported));
  if (found.size() != 1) return std::nullopt;
  return found.front();
}

std::string unknownImported(std::span<const HeadphoneCorrection> imported, std::string_view name) {
  std::vector<text::Named> names;
  for (const HeadphoneCorrection& c : imported) names.push_back({c.name, {}});
  return text::unknownName({"imported correction", "imported corrections are",
                            "no correction is imported (import one with: quorel correction DEVICE --file FILE)"},
                           name, names);
}

std::expected<HeadphoneCorrection, std::string> importedCorrection(const CorrectionChange& change,
                                                                   std::span<const HeadphoneCorrection> imported) {
  const std::string name(text::trimmed(change.name));
  if (auto bad = badCorrectionName(name)) return std::unexpected(*bad);
  if (change.text.size() > CorrectionChange::maxTextBytes) {
    return std::unexpected("the text of \"" + name + "\" is larger than " +
                           std::to_string(CorrectionChange::maxTextBytes / 1024) +
                           " KiB, more than a correction holds; nothing imported");
  }
  auto correction = HeadphoneCorrection::parse(name, change.text);
  if (!correction) {
    return std::unexpected("the text of \"" + name +
                           "\" holds no filter line (\"Filter 1: ON PK Fc 1000 Hz Gain -3 dB Q 1\"); nothing imported");
  }
  if (auto why = correction->nonFinite()) {
    return std::unexpected("the text of \"" + name + "\": " + *why + "; nothing imported");
  }
  if (!findImported(imported, name) && imported.size() >= CorrectionChange::maxImported) {
    return std::unexpected(std::to_string(CorrectionChange::maxImported) +
                           " corrections are imported already; remove one first (quorel correction remove NAME)");
  }
  return std::move(*correction);
}

}  // namespace quorel::Configure
