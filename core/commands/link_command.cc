#include "core/commands/link_command.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <map>

#include "core/json/json.h"
#include "core/text/text.h"
#include "core/url/url.h"

namespace quorel {

namespace detail {

std::optional<std::int64_t> readLinkInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // Read the magnitude as unsigned so that the most negative value fits.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > max + 1) return std::nullopt;
    return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > max) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::optional<bool> readLinkWord(std::string_view text) {
  std::string word = text::lowercased(text);
  if (word == "on" || word == "true" || word == "1" || word == "yes") return true;
  if (word == "off" || word == "false" || word == "0" || word == "no") return false;
  return std::nullopt;
}

}  // namespace detail

namespace {

using Query = std::map<std::string, std::string, std::less<>>;

const std::string* item(const Query& query, std::string_view name) {
  auto it = query.find(name);
  return it == query.end() ? nullptr : &it->second;
}

const std::string* nonEmptyItem(const Query& query, std::string_view name) {
  const std::string* v = item(query, name);
  return v != nullptr && !v->empty() ? v : nullptr;
}

std::optional<bool> wordOf(const std::string* value) {
  return value != nullptr ? detail::readLinkWord(*value) : std::nullopt;
}

// The "by" amount of "up" and "down": the integer, or 10 when missing or not an integer.
std::int64_t stepAmount(const Query& query) {
  const std::string* by = item(query, "by");
  std::optional<std::int64_t> amount = by != nullptr ? detail::readLinkInteger(*by) : std::nullopt;
  return amount.value_or(10);
}

std::optional<LinkCommand> volume(const Query& query, std::string app) {
  const std::string* text = item(query, "value");
  if (text == nullptr) text = item(query, "volume");
  if (text != nullptr) {
    std::string digits = *text;
    std::erase(digits, '%');
    if (auto v = detail::readLinkInteger(digits)) {
      if (text->starts_with('+') || text->starts_with('-')) return LinkCommand::ChangeVolume{std::move(app), *v};
      return LinkCommand::SetVolume{std::move(app), std::clamp<std::int64_t>(*v, 0, 200)};
    }
  }
  const std::string* by = item(query, "by");
  if (by != nullptr) {
    if (auto v = detail::readLinkInteger(*by)) return LinkCommand::ChangeVolume{std::move(app), *v};
  }
  return std::nullopt;
}

}  // namespace

std::optional<LinkCommand> LinkCommand::parse(std::string_view text) {
  auto u = url::parse(text);
  if (!u) return std::nullopt;
  return parse(*u);
}

std::optional<LinkCommand> LinkCommand::parse(const boost::urls::url_view& u) {
  if (!u.has_scheme() || text::lowercased(u.scheme()) != "quorel") return std::nullopt;
  const std::string host = u.has_authority() ? text::lowercased(u.host()) : std::string();

  Query query;
  for (auto& [name, value] : url::queryItems(u)) query.insert_or_assign(text::lowercased(name), std::move(value));

  const std::string* appItem = nonEmptyItem(query, "app");
  std::string app = appItem != nullptr ? *appItem : std::string(frontApp);
  const std::string* value = item(query, "value");

  if (host == "volume" || host == "set") return volume(query, std::move(app));
  if (host == "up") return ChangeVolume{std::move(app), stepAmount(query)};
  if (host == "down") {
    // Going down by the most negative amount would go up by more than fits: no command.
    std::int64_t amount = stepAmount(query);
    if (amount == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    return ChangeVolume{std::move(app), -amount};
  }
  if (host == "mute") return Mute{std::move(app), value != nullptr ? wordOf(value) : std::optional<bool>(true)};
  if (host == "unmute") return Mute{std::move(app), false};
  if (host == "toggle-mute" || host == "togglemute") return Mute{std::move(app), std::nullopt};
  if (host == "output") {
    const std::string* device = nonEmptyItem(query, "device");
    if (device == nullptr || text::lowercased(*device) == "default") return Output{std::move(app), std::nullopt};
    return Output{std::move(app), *device};
  }
  if (host == "profile") {
    const std::string* name = nonEmptyItem(query, "name");
    if (name == nullptr) return std::nullopt;
    return Profile{*name};
  }
  if (host == "mac-output" || host == "macoutput") {
    const std::string* device = nonEmptyItem(query, "device");
    if (device == nullptr) return std::nullopt;
    return MacOutput{*device};
  }
  if (host == "mute-all" || host == "muteall") return MuteAll{wordOf(value)};
  if (host == "mic" || host == "mute-mic") return Mic{wordOf(value)};
  if (host == "sleep") {
    const std::string* minutes = item(query, "minutes");
    if (minutes == nullptr) minutes = value;
    if (minutes == nullptr) return Sleep{30};
    auto m = detail::readLinkInteger(*minutes);
    if (!m) return Sleep{30};
    return Sleep{std::max<std::int64_t>(*m, 0)};
  }
  if (host == "quiet") {
    if (value == nullptr || text::lowercased(*value) == "auto") return Quiet{std::nullopt};
    return Quiet{wordOf(value)};
  }
  return std::nullopt;
}

std::string_view LinkCommand::name() const {
  static constexpr std::array<std::string_view, std::variant_size_v<Case>> names = {
      "setVolume", "changeVolume", "mute", "output", "profile", "macOutput", "muteAll", "mic", "sleep", "quiet"};
  return names[case_.index()];
}

std::string LinkCommand::toJSON() const {
  json::Value out;
  json::Object o(out);
  o.field("command", std::string(name()));
  std::visit(
      [&o](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (requires { c.app; }) o.field("app", c.app);
        if constexpr (std::is_same_v<C, SetVolume>) o.field("volume", c.volume);
        if constexpr (std::is_same_v<C, ChangeVolume>) o.field("step", c.step);
        if constexpr (requires { c.state; }) o.optional("state", c.state);
        if constexpr (std::is_same_v<C, Output>) o.optional("device", c.device);
        if constexpr (std::is_same_v<C, MacOutput>) o.field("device", c.device);
        if constexpr (std::is_same_v<C, Profile>) o.field("name", c.name);
        if constexpr (std::is_same_v<C, Sleep>) o.field("minutes", c.minutes);
      },
      case_);
  return json::dump(out);
}

}  // namespace quorel
