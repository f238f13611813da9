/*
 * Looks up devices and streams in a sound-server snapshot by linear scan, and derives application
 * keys and volume percents from its values. The lookups return pointers into the Graph's own
 * vectors, so a result lasts only as long as those vectors stay unchanged. A typed device name
 * goes through findSink, with unknownSink wording the refusal, while playsOn follows stored links
 * through the exact-name lookup sinkNamed.
 */
#include "mixer/graph.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>

#include "core/config/app_settings.h"
#include "core/config/identity.h"
#include "core/text/names.h"
#include "core/text/text.h"

namespace quorel {

float Graph::Props::level() const {
  // max_element returns the end iterator for an empty vector, which must not be dereferenced.
  if (channelVolumes.empty()) return volume;
  return volume * *std::max_element(channelVolumes.begin(), channelVolumes.end());
}

const Graph::Device* Graph::findSink(std::string_view device) const {
  for (const Device& d : sinks) {
    if (!d.own && d.name == device) return &d;
  }
  // A separate pass, so an exact name on a later sink still beats an exact description on an
  // earlier one.
  for (const Device& d : sinks) {
    if (!d.own && d.description == device) return &d;
  }
  // The three vectors grow in step: an index into names or descriptions is also the index of its
  // device in outputs.
  std::vector<const Device*> outputs;
  std::vector<std::string_view> names, descriptions;
  for (const Device& d : sinks) {
    if (d.own) continue;
    outputs.push_back(&d);
    names.push_back(d.name);
    descriptions.push_back(d.description);
  }
  for (const auto& list : {names, descriptions}) {
    const auto found = text::matchingNames(device, list);
    // Several matches count as none: ambiguous names fall through to the descriptions, and
    // ambiguous descriptions end in nullptr.
    if (found.size() == 1) return outputs[found.front()];
  }
  return nullptr;
}

std::string Graph::unknownSink(std::string_view device) const {
  std::vector<text::Named> outputs;
  for (const Device& d : sinks) {
    if (!d.own) outputs.push_back({d.shownName(), d.name});
  }
  return text::unknownName({"output device", "outputs are", "the sound server lists no output"}, device, outputs);
}

namespace {

const Graph::Device* named(const std::vector<Graph::Device>& devices, std::string_view name) {
  auto it = std::find_if(devices.begin(), devices.end(), [&](const Graph::Device& d) { return d.name == name; });
  return it == devices.end() ? nullptr : &*it;
}

}  // namespace

const Graph::Device* Graph::sinkNamed(std::string_view name) const { return named(sinks, name); }
const Graph::Device* Graph::sourceNamed(std::string_view name) const { return named(sources, name); }

const Graph::Stream* Graph::stream(std::uint64_t serial) const {
  auto it = std::find_if(streams.begin(), streams.end(), [&](const Stream& s) { return s.serial == serial; });
  return it == streams.end() ? nullptr : &*it;
}

bool isSharedRuntime(std::string_view binary) {
  binary = text::trimmed(binary);
  if (auto slash = binary.rfind('/'); slash != std::string_view::npos) binary.remove_prefix(slash + 1);
  // The whole file name is tried before any suffix is cut. "/usr/bin/python3.11" becomes
  // "python3.11", misses here, then loses "3.11" and matches as "python" below.
  if (std::find(std::begin(sharedRuntimes), std::end(sharedRuntimes), binary) != std::end(sharedRuntimes)) return true;
  // A version suffix: "python3.11", "perl5.36", "wine64" (but "wine64-preloader" is listed whole).
  while (!binary.empty() && (std::isdigit(static_cast<unsigned char>(binary.back())) || binary.back() == '.')) {
    binary.remove_suffix(1);
  }
  return std::find(std::begin(sharedRuntimes), std::end(sharedRuntimes), binary) != std::end(sharedRuntimes);
}

std::optional<std::string> Graph::playsOn(const Stream& s) const {
  if (!s.sink) return std::nullopt;
  const Device* sink = sinkNamed(*s.sink);
  // A sink that is not in the snapshot still yields its linked name; only the mixer's own sinks
  // need the second step.
  if (!sink || !sink->own) return s.sink;
  const Device* out = sink->output ? sinkNamed(*sink->output) : nullptr;
  // Just one hop is followed, so an own sink feeding another own sink gives nothing.
  if (!out || out->own) return std::nullopt;
  return out->name;
}

std::optional<std::string> applicationKey(const Graph::Properties& properties) {
  auto value = [&](std::string_view key) {
    auto it = properties.find(key);
    return it == properties.end() ? std::string_view() : text::trimmed(it->second);
  };
  const std::string_view binary = value(Graph::Keys::processBinary);
  const bool runtime = isSharedRuntime(binary);
  // The views point into properties, or are empty for a missing key. A runtime's binary is blanked
  // in third place and returns in last: "python3" with no other property is keyed from "python3".
  for (std::string_view v : {value(Graph::Keys::applicationId), value(Graph::Keys::portalAppId),
                             runtime ? std::string_view() : binary, value(Graph::Keys::applicationName), binary}) {
    if (!v.empty()) return AppGroup::key(v);
  }
  return std::nullopt;
}

std::string applicationName(const Graph::Properties& properties, std::string_view key) {
  auto it = properties.find(Graph::Keys::applicationName);
  if (it != properties.end()) {
    std::string_view name = text::trimmed(it->second);
    if (!name.empty()) return std::string(name);
  }
  return std::string(key);
}

std::int64_t squarePercent(float linear) {
  // Written as a negation so that NaN, which fails every comparison, returns 0 along with zero and
  // negative volumes.
  if (!(linear > 0)) return 0;
  const double percent = std::round(std::sqrt(static_cast<double>(linear)) * 100.0);
  // Clamping comes before the cast, since converting an infinite double to an integer is
  // undefined. For 0.5 the root is 0.7071, giving 71 before the clamp.
  return static_cast<std::int64_t>(std::min(percent, static_cast<double>(AppSettings::maxVolume)));
}

std::int64_t cubicPercent(float linear) {
  // NaN, zero and negative values stop here too. Above that, 0.5 has the cube root 0.7937 and
  // gives 79.
  if (!(linear > 0)) return 0;
  // Large enough for any finite float's cube root times 100, so the conversion is defined.
  return static_cast<std::int64_t>(std::min(std::round(std::cbrt(static_cast<double>(linear)) * 100.0), 1e12));
}

}  // namespace quorel
