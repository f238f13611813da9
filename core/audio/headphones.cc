#include "core/audio/headphones.h"

#include <algorithm>
#include <string>

#include "core/text/text.h"

namespace quorel::Headphones {

namespace {

constexpr Entry table[] = {
#include "core/audio/headphones_data.inc"
};
static_assert(std::size(table) == count, "the table must hold exactly `count` entries");

const Entry* find(std::string_view name) {
  for (const Entry& e : all)
    if (e.name == name) return &e;
  return nullptr;
}

// The name without its first word, words split at spaces and re-joined with single spaces.
std::string tail(std::string_view name) {
  std::string out;
  bool first = true;
  std::size_t i = 0;
  while (i < name.size()) {
    if (name[i] == ' ') {
      ++i;
      continue;
    }
    const std::size_t end = std::min(name.find(' ', i), name.size());
    if (!first) {
      if (!out.empty()) out += ' ';
      out.append(name.substr(i, end - i));
    }
    first = false;
    i = end;
  }
  return out;
}

}  // namespace

constinit const std::array<Entry, count> all = std::to_array(table);

constinit const std::array<std::string_view, count> names = [] {
  std::array<std::string_view, count> out{};
  for (std::size_t i = 0; i < count; ++i) out[i] = table[i].name;
  return out;
}();

std::optional<HeadphoneCorrection> correction(std::string_view named) {
  const Entry* e = find(named);
  if (e == nullptr) return std::nullopt;
  return HeadphoneCorrection::parse(e->name, e->text);
}

std::optional<std::string_view> source(std::string_view of) {
  const Entry* e = find(of);
  if (e == nullptr) return std::nullopt;
  return e->source;
}

std::optional<std::string_view> guess(std::string_view deviceName) {
  const std::string device = text::lowercased(deviceName);
  const Entry* best = nullptr;
  std::size_t bestLength = 0;
  for (const Entry& e : all) {
    const std::string name = text::lowercased(e.name);
    bool candidate = device.find(name) != std::string::npos;
    if (!candidate) {
      const std::string t = tail(name);
      candidate = text::graphemeCount(t) >= 4 && device.find(t) != std::string::npos;
    }
    if (!candidate) continue;
    const std::size_t length = text::graphemeCount(e.name);
    if (best == nullptr || length > bestLength) {
      best = &e;
      bestLength = length;
    }
  }
  if (best == nullptr) return std::nullopt;
  return best->name;
}

}  // namespace quorel::Headphones
