#include "mixer/graph.h"

#include <algorithm>
#include <cmath>

#include "core/config/app_settings.h"
#include "core/config/identity.h"
#include "core/text/names.h"
#include "core/text/text.h"

namespace quorel {

float Graph::Props::level() const {
  if (channelVolumes.empty()) return volume;
  return volume * *std::max_element(channelVolumes.begin(), channelVolumes.end());
}

const Graph::Device* Graph::findSink(std::string_view device) const {
  for (const Device& d : sinks) {
    if (!d.own && d.name == device) return &d;
  }
  for (const Device& d : sinks) {
    if (!d.own && d.description == device) return &d;
  }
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

std::optional<std::string> applicationKey(const Graph::Properties& properties) {
  for (std::string_view key : {Graph::Keys::applicationId, Graph::Keys::portalAppId, Graph::Keys::processBinary,
                               Graph::Keys::applicationName}) {
    auto it = properties.find(key);
    if (it == properties.end()) continue;
    std::string_view value = text::trimmed(it->second);
    if (!value.empty()) return AppGroup::key(value);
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
  if (!(linear > 0)) return 0;
  const double percent = std::round(std::sqrt(static_cast<double>(linear)) * 100.0);
  return static_cast<std::int64_t>(std::min(percent, static_cast<double>(AppSettings::maxVolume)));
}

std::int64_t cubicPercent(float linear) {
  if (!(linear > 0)) return 0;
  // Large enough for any finite float's cube root times 100, so the conversion is defined.
  return static_cast<std::int64_t>(std::min(std::round(std::cbrt(static_cast<double>(linear)) * 100.0), 1e12));
}

}  // namespace quorel
