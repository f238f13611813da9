#include "core/audio/headphones.h"

#include <algorithm>
#include <string>

#include "core/text/lexical.h"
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
  text::takeWord(name);  // the first word
  for (std::string_view word = text::takeWord(name); !word.empty(); word = text::takeWord(name)) {
    if (!out.empty()) out += ' ';
    out.append(word);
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

namespace {

// What guessing compares, per entry: the lower-cased name, its tail when that has at least
// 4 characters (else empty), and the length of the name as written. Built once, on first use.
struct Key {
  std::string name;
  std::string tail;
  std::size_t length = 0;
};

const std::array<Key, count>& keys() {
  static const std::array<Key, count> built = [] {
    std::array<Key, count> out;
    for (std::size_t i = 0; i < count; ++i) {
      out[i].name = text::lowercased(all[i].name);
      std::string t = tail(out[i].name);
      if (text::graphemeCount(t) >= 4) out[i].tail = std::move(t);
      out[i].length = text::graphemeCount(all[i].name);
    }
    return out;
  }();
  return built;
}

}  // namespace

std::optional<std::string_view> guess(std::string_view deviceName) {
  const std::string device = text::lowercased(deviceName);
  const auto& k = keys();
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < count; ++i) {
    const bool candidate = device.find(k[i].name) != std::string::npos ||
                           (!k[i].tail.empty() && device.find(k[i].tail) != std::string::npos);
    if (candidate && (!best || k[i].length > k[*best].length)) best = i;
  }
  if (!best) return std::nullopt;
  return all[*best].name;
}

}  // namespace quorel::Headphones
