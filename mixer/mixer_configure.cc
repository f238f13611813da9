// The model's configuration changes from the control socket and the outputs' own levels.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "mixer/mixer.h"

namespace quorel {

namespace {

// The outputs a volume key could change, by the names desktop tools show.
std::string outputsListed(const Graph& graph) {
  // The mixer's own sinks are left out, so a graph that holds nothing but those reads "no
  // outputs".
  std::string out;
  for (const Graph::Device& d : graph.sinks) {
    if (d.own) continue;
    if (!out.empty()) out += ", ";
    out += d.shownName();
  }
  return out.empty() ? "no outputs" : "outputs: " + out;
}

std::string inQuotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

// "A", "A and B", "A, B and C".
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The separator goes in front of a name, and the first name is tested before the last, so a
    // single name gets no " and ".
    out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  return out;
}

// "preamp -6.1 dB, 10 filters".
std::string summary(const HeadphoneCorrection& c) {
  char preamp[32];
  // to_chars ignores the locale and writes no terminator, so the text is built from the range up
  // to the returned end. One decimal is kept: 0 reads "0.0".
  const auto end = std::to_chars(preamp, preamp + sizeof preamp, c.preamp, std::chars_format::fixed, 1).ptr;
  return "preamp " + std::string(preamp, end) + " dB, " + std::to_string(c.filters.size()) +
         (c.filters.size() == 1 ? " filter" : " filters");
}

}  // namespace

// Walks the rules, not the sinks, so a device that is away counts too. The rule's text is resolved
// through findImported first and the stored names are compared after that: a rule saying "My HD
// 600" still counts for a correction now stored as "my hd 600".
std::vector<std::string> Mixer::outputsNaming(std::string_view name) const {
  std::vector<std::string> out;
  for (const DeviceRule& r : config_.rules) {
    const auto named = r.headphone ? Configure::findImported(imported_, *r.headphone) : std::nullopt;
    if (!named || imported_[*named].name != name) continue;
    const Graph::Device* sink = graph_.sinkNamed(r.deviceUID);
    // The graph's name while the device is present, else the name kept in the rule, else the
    // rule's key.
    out.emplace_back(sink ? sink->shownName() : std::string_view(r.deviceName.empty() ? r.deviceUID : r.deviceName));
  }
  return out;
}

// Storage is written first and imported_ then takes the list it returns, so a refused write leaves
// the list in memory as it was. The list is not part of config_: configRevision_ advances here
// only through the rule set by configure().
CommandOutcome Mixer::configureCorrection(const Configure::CorrectionChange& change, const CorrectionStorage& storage) {
  if (change.kind == Configure::CorrectionChange::Kind::remove) {
    const auto index = Configure::findImported(imported_, change.name);
    if (!index) return {false, Configure::unknownImported(imported_, change.name)};
    // A copy of the stored spelling, because the request may differ in case and imported_ is
    // replaced below.
    const std::string name = imported_[*index].name;
    // Must come before the removal: outputsNaming resolves against imported_ and would find no
    // user afterwards.
    const std::vector<std::string> users = outputsNaming(name);
    auto kept = storage.remove(name);
    if (!kept) return {false, "cannot remove " + inQuotes(name) + ": " + kept.error()};
    imported_ = std::move(*kept);
    std::string message = "removed " + inQuotes(name);
    if (!users.empty()) {
      message += (users.size() == 1 ? "; the rule of " + joined(users) + " still names it and gets"
                                    : "; the rules of " + joined(users) + " still name it and get") +
                 " no correction until another is chosen (quorel correction DEVICE auto|MODEL)";
    }
    return {true, std::move(message)};
  }
  auto correction = Configure::importedCorrection(change, imported_);
  if (!correction) return {false, correction.error()};
  // The device first: an unknown one stores nothing.
  std::optional<Configure::RuleChange> rule;
  if (change.device) {
    // A device that is away is accepted if it already has a rule, the same test configure() makes
    // below.
    if (!graph_.findSink(*change.device) && !config_.rule(*change.device)) {
      return {false, graph_.unknownSink(*change.device)};
    }
    json::Value fields = json::Value::object();
    fields["headphone"] = correction->name;
    // Merging keeps the rule's other fields, such as its volume ceiling. deviceName stays empty
    // because configure() fills it in.
    rule = Configure::RuleChange{.device = *change.device, .deviceName = {}, .rule = std::move(fields), .merge = true};
  }
  // Asked before imported_ is replaced; afterwards the name would be found every time.
  const bool replaces = Configure::findImported(imported_, correction->name).has_value();
  auto kept = storage.store(*correction);
  if (!kept) return {false, "cannot store " + inQuotes(correction->name) + ": " + kept.error()};
  imported_ = std::move(*kept);
  std::string message = "imported " + inQuotes(correction->name) + " (" + summary(*correction) + ")" +
                        (replaces ? " in place of the earlier one" : "");
  if (rule) {
    // Runs after imported_ holds the new correction, since applying the rule looks its name up
    // there. A rule change needs no storage, so none is passed.
    const CommandOutcome set = configure(std::move(*rule));
    // The import stays stored even though the outcome is a failure, so the message reports both
    // halves.
    if (!set.done) return {false, message + ", but it is not the device's correction: " + set.message};
  }
  // Gathered again from all rules, so a re-import without a device still reports the outputs whose
  // earlier rules name it.
  const std::vector<std::string> users = outputsNaming(correction->name);
  if (users.empty()) {
    message += "; no output uses it yet (quorel correction DEVICE " + inQuotes(correction->name) + ")";
  } else {
    message += "; " + joined(users) + (users.size() == 1 ? " uses it" : " use it");
  }
  return {true, std::move(message)};
}

// Takes the change by value because the names in it are rewritten to keys before it is applied.
// The edit is made on a copy of config_, so a refused change leaves the configuration and its
// revision untouched.
CommandOutcome Mixer::configure(Configure::Change change, const CorrectionStorage* storage) {
  if (const auto* correction = std::get_if<Configure::CorrectionChange>(&change)) {
    if (!storage) return {false, "imported corrections cannot be stored here"};
    return configureCorrection(*correction, *storage);
  }
  std::string who;  // how the message names what changed
  if (auto* app = std::get_if<Configure::AppChange>(&change)) {
    auto key = resolveApplication(app->key);
    if (!key) return {false, key.error()};
    // From here on the change carries the key: "music" has become "org.example.Music".
    app->key = *key;
    who = displayName(*key);
  } else if (auto* rule = std::get_if<Configure::RuleChange>(&change)) {
    if (const Graph::Device* sink = graph_.findSink(rule->device)) {
      // The rule is filed under the node name, whatever name or case the request used, and keeps
      // the description for when the device is away.
      rule->device = sink->name;
      rule->deviceName = sink->description;
      who = std::string(sink->shownName());
    } else if (auto existing = config_.rule(rule->device)) {
      rule->deviceName = existing->deviceName;  // a device that is away keeps its rule
      who = existing->deviceName.empty() ? rule->device : existing->deviceName;
    } else {
      return {false, graph_.unknownSink(rule->device)};
    }
  }
  Config changed = config_;
  auto done = Configure::apply(changed, change, imported_);
  if (!done) return {false, done.error()};
  // A change that sets what is already there succeeds without advancing the revision.
  if (changed != config_) {
    config_ = std::move(changed);
    ++configRevision_;
  }
  std::string message = *done;
  // The application's or device's name reads better than its key.
  if (!who.empty()) {
    // Swaps the text before the first colon and keeps the rest, giving for example "Music:
    // settings changed". A message without a colon stays as it is.
    if (const auto colon = message.find(':'); colon != std::string::npos) message = who + message.substr(colon);
  }
  return {true, std::move(message)};
}

// Changes an output's own level, not the configuration: the action waits in queued_ until
// reconcile() hands it out. With neither volume nor mute given, the current mute is queued again.
CommandOutcome Mixer::setOutput(std::string_view device, std::optional<std::int64_t> volume,
                                std::optional<bool> muted) {
  const Graph::Device* sink = graph_.findSink(device);
  if (!sink) return {false, graph_.unknownSink(device)};
  // SetDeviceVolume carries a mute as well, so a change of volume alone has to pass on the present
  // one. Unknown properties count as unmuted.
  const bool mute = muted.value_or(sink->props && sink->props->mute);
  std::string message = std::string(sink->shownName()) + ":";
  if (volume) {
    const std::int64_t percent = std::clamp<std::int64_t>(*volume, 0, 100);
    const double fraction = static_cast<double>(percent) / 100.0;
    // One value per channel the sink reports, or two while its channels are unknown.
    const std::size_t channels = sink->props && !sink->props->channelVolumes.empty()
                                     ? sink->props->channelVolumes.size()
                                     : std::size_t{2};
    // Percent to linear on the cubic scale: 50 gives 0.5 × 0.5 × 0.5 = 0.125 on every channel.
    queued_.emplace_back(std::in_place_type<SetDeviceVolume>, sink->serial,
                         std::vector<float>(channels, static_cast<float>(fraction * fraction * fraction)), mute);
    message += " volume " + std::to_string(percent) + "%";
  } else {
    queued_.emplace_back(std::in_place_type<SetDeviceMute>, sink->serial, mute);
  }
  if (muted) message += std::string(volume ? "," : "") + (mute ? " muted" : " unmuted");
  return {true, std::move(message)};
}

// Decides what a key press means and changes nothing itself: the result is a command for the front
// application or a request for the default output, left to the caller to carry out.
std::expected<Mixer::KeyTarget, std::string> Mixer::keyPress(const ControlProtocol::KeyRequest& key) const {
  using Press = ControlProtocol::KeyRequest::Press;
  // A configured step of 400 counts as 200, and one of -3 as 1, so a key never works backwards or
  // does nothing.
  const std::int64_t step = std::clamp<std::int64_t>(config_.keyStep, 1, AppSettings::maxVolume);
  if (config_.keyMode.controlsApp(key.alt)) {
    const std::string front(LinkCommand::frontApp);
    switch (key.press) {
      // Application steps are relative; the present volume is not looked up here.
      case Press::up: return LinkCommand(LinkCommand::ChangeVolume{front, step});
      case Press::down: return LinkCommand(LinkCommand::ChangeVolume{front, -step});
      case Press::mute: return LinkCommand(LinkCommand::Mute{front, std::nullopt});
    }
  }
  const Graph::Device* sink = graph_.defaultSink ? graph_.sinkNamed(*graph_.defaultSink) : nullptr;
  if (!sink) return std::unexpected(std::string("no default output to change; ") + outputsListed(graph_));
  ControlProtocol::OutputRequest out{.device = sink->name, .volume = std::nullopt, .muted = std::nullopt};
  // A sink without known properties counts as 0 %, so the up key then asks for one step.
  const std::int64_t now = sink->props ? cubicPercent(sink->props->level()) : 0;
  switch (key.press) {
    // Output requests are absolute: at 50 % with a step of 5 this asks for 55, and the ends hold
    // at 0 and 100.
    case Press::up: out.volume = std::clamp<std::int64_t>(now + step, 0, 100); break;
    case Press::down: out.volume = std::clamp<std::int64_t>(now - step, 0, 100); break;
    // The toggle is settled here from the known state; an unknown one counts as unmuted, so the
    // key mutes.
    case Press::mute: out.muted = !(sink->props && sink->props->mute); break;
  }
  return out;
}

}  // namespace quorel
