/*
 * Turns a link URL into one typed command and writes a command back as a URL or as JSON. Parsing
 * splits the URL, folds its query into a map keyed by lower-case name, then picks the case by
 * lower-case host, with small helpers reading the payload out of that map. Writing visits the
 * variant and feeds a builder that owns the separators and the escaping. Hosts, keys and clamps
 * have to be changed in both directions together, or a written link no longer reads back as the
 * same command.
 */
#include "core/commands/link_command.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>

#include "core/json/json.h"
#include "core/text/lexical.h"
#include "core/text/text.h"
#include "core/url/url.h"

namespace quorel {

namespace {

using Query = std::map<std::string, std::string, std::less<>>;

// The pointer refers into the map, so it lasts only as long as the query. Null means missing,
// while "value=" gives a pointer to an empty text; "mute" depends on that difference.
const std::string* item(const Query& query, std::string_view name) {
  auto it = query.find(name);
  return it == query.end() ? nullptr : &it->second;
}

// For names, where an empty text counts as missing: "app=" falls back to the front application.
const std::string* nonEmptyItem(const Query& query, std::string_view name) {
  const std::string* v = item(query, name);
  return v != nullptr && !v->empty() ? v : nullptr;
}

// A missing value and an unknown word both come out as nothing. A caller that treats them
// differently has to test for null first.
std::optional<bool> wordOf(const std::string* value) {
  return value != nullptr ? text::readBooleanWord(*value) : std::nullopt;
}

// The "by" amount of "up" and "down": the integer, or 10 when missing or not an integer.
std::int64_t stepAmount(const Query& query) {
  const std::string* by = item(query, "by");
  std::optional<std::int64_t> amount = by != nullptr ? text::readInteger(*by) : std::nullopt;
  return amount.value_or(10);
}

std::optional<LinkCommand> volume(const Query& query, std::string app) {
  const std::string* text = item(query, "value");
  // Presence decides, not readability: with value=loud&volume=30 the 30 is not looked at, though
  // "by" still is.
  if (text == nullptr) text = item(query, "volume");
  if (text != nullptr) {
    std::string digits = *text;
    // Every percent sign goes, not just a trailing one: "%50%" reads as 50.
    std::erase(digits, '%');
    if (auto v = text::readInteger(digits)) {
      // The sign is looked for in the original text. "+5" is a step of 5 and "-0" a step of 0, but
      // "%-5" does not start with a sign, so its -5 is a level and is clamped to 0.
      if (text->starts_with('+') || text->starts_with('-')) return LinkCommand::ChangeVolume{std::move(app), *v};
      return LinkCommand::SetVolume{std::move(app), std::clamp<std::int64_t>(*v, 0, 200)};
    }
  }
  // The application has been moved from only on paths that returned, so it is still intact here.
  const std::string* by = item(query, "by");
  if (by != nullptr) {
    if (auto v = text::readInteger(*by)) return LinkCommand::ChangeVolume{std::move(app), *v};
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
  if (!u.has_scheme() || text::lowercased(u.scheme()) != scheme) return std::nullopt;
  // Without an authority the host stays empty and matches no command, so "quorel:mic" gives
  // nothing. User, port, path and fragment are not looked at.
  const std::string host = u.has_authority() ? text::lowercased(u.host()) : std::string();

  Query query;
  // Names are lowered before they are stored, so spellings of one name share an entry and the last
  // wins: APP=a&app=b&App=c leaves "c".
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
  // Missing and unreadable differ here: plain "mute" mutes, while value=maybe toggles.
  if (host == "mute") return Mute{std::move(app), value != nullptr ? wordOf(value) : std::optional<bool>(true)};
  if (host == "unmute") return Mute{std::move(app), false};
  if (host == "toggle-mute" || host == "togglemute") return Mute{std::move(app), std::nullopt};
  if (host == "output") {
    const std::string* device = nonEmptyItem(query, "device");
    // Only the comparison is in lower case; the device name is passed on as it was written.
    if (device == nullptr || text::lowercased(*device) == "default") return Output{std::move(app), std::nullopt};
    return Output{std::move(app), *device};
  }
  if (host == "profile") {
    const std::string* name = nonEmptyItem(query, "name");
    if (name == nullptr) return std::nullopt;
    return Profile{*name};
  }
  // "default" has no special meaning for the system output and is kept as a device name.
  if (host == "mac-output" || host == "macoutput" || host == "default-output") {
    const std::string* device = nonEmptyItem(query, "device");
    if (device == nullptr) return std::nullopt;
    return MacOutput{*device};
  }
  if (host == "mute-all" || host == "muteall") return MuteAll{wordOf(value)};
  if (host == "mic" || host == "mute-mic") return Mic{wordOf(value)};
  if (host == "sleep") {
    const std::string* minutes = item(query, "minutes");
    // Only an absent "minutes" hands over to "value": minutes=abc&value=10 gives 30, not 10.
    if (minutes == nullptr) minutes = value;
    if (minutes == nullptr) return Sleep{30};
    auto m = text::readInteger(*minutes);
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
  // Indexed by the variant's position, so the order must follow the alternatives of `Case`. A new
  // alternative without a name here still compiles and gets an empty one.
  static constexpr std::array<std::string_view, std::variant_size_v<Case>> names = {
      "setVolume", "changeVolume", "mute", "output", "profile", "macOutput", "muteAll", "mic", "sleep", "quiet"};
  return names[case_.index()];
}

namespace {

// A link URL being written: "quorel://" + host, then "?" or "&" before each item.
class URLWriter {
 public:
  explicit URLWriter(std::string_view host) {
    out_.append(LinkCommand::scheme).append("://").append(host);
  }
  // Only the value is encoded; hosts and keys are written as they are and must be plain literals.
  URLWriter& item(std::string_view key, std::string_view value) {
    out_.append(first_ ? "?" : "&").append(key).append("=").append(url::encodeQueryValue(value));
    first_ = false;
    return *this;
  }
  URLWriter& item(std::string_view key, std::int64_t value) { return item(key, std::to_string(value)); }
  // An absent state writes no item, which the parser reads as nothing again. This does not suit
  // "mute", where a missing value means true.
  URLWriter& word(std::optional<bool> state) {
    if (state) item("value", *state ? "on" : "off");
    return *this;
  }
  // Moves the text out, so it must be the last call on a writer.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  bool first_ = true;
};

}  // namespace

std::string LinkCommand::url() const {
  using Limits = std::numeric_limits<std::int64_t>;
  return std::visit(
      [](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, SetVolume>) {
          // Without the clamp, -5 would be written as "value=-5" and read back as a step instead
          // of a level.
          return URLWriter("volume").item("app", c.app).item("value", std::clamp<std::int64_t>(c.volume, 0, 200)).take();
        } else if constexpr (std::is_same_v<C, ChangeVolume>) {
          // "down" negates its amount: the most negative step, whose negation does not fit, goes up.
          if (c.step >= 0 || c.step == Limits::min()) return URLWriter("up").item("app", c.app).item("by", c.step).take();
          // A step of -5 is written as by=5, which the parser negates back to -5.
          return URLWriter("down").item("app", c.app).item("by", -c.step).take();
        } else if constexpr (std::is_same_v<C, Mute>) {
          // The host alone carries the state, so no "value" item is needed.
          return URLWriter(!c.state ? "toggle-mute" : *c.state ? "mute" : "unmute").item("app", c.app).take();
        } else if constexpr (std::is_same_v<C, Output>) {
          URLWriter out("output");
          out.item("app", c.app);
          if (c.device) out.item("device", *c.device);
          return out.take();
        } else if constexpr (std::is_same_v<C, Profile>) {
          return URLWriter("profile").item("name", c.name).take();
        } else if constexpr (std::is_same_v<C, MacOutput>) {
          return URLWriter("mac-output").item("device", c.device).take();
        } else if constexpr (std::is_same_v<C, MuteAll>) {
          return URLWriter("mute-all").word(c.state).take();
        } else if constexpr (std::is_same_v<C, Mic>) {
          return URLWriter("mic").word(c.state).take();
        } else if constexpr (std::is_same_v<C, Sleep>) {
          return URLWriter("sleep").item("minutes", std::max<std::int64_t>(c.minutes, 0)).take();
        } else {
          // Stops the build when a new alternative has no branch of its own, instead of writing it
          // as "quiet".
          static_assert(std::is_same_v<C, Quiet>);
          return URLWriter("quiet").word(c.state).take();
        }
      },
      case_);
}

std::string LinkCommand::toJSON() const {
  json::Value out;
  json::Object o(out);
  o.field("command", std::string(name()));
  std::visit(
      [&o](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        // Payloads go out as stored, without the clamps of `url`: a volume of 250 stays 250. The
        // order of these lines is the order of the JSON fields.
        if constexpr (requires { c.app; }) o.field("app", c.app);
        if constexpr (std::is_same_v<C, SetVolume>) o.field("volume", c.volume);
        if constexpr (std::is_same_v<C, ChangeVolume>) o.field("step", c.step);
        if constexpr (requires { c.state; }) o.optional("state", c.state);
        // "device" is optional in one case and a plain text in the other, so these two lines test
        // the type, not the member.
        if constexpr (std::is_same_v<C, Output>) o.optional("device", c.device);
        if constexpr (std::is_same_v<C, MacOutput>) o.field("device", c.device);
        if constexpr (std::is_same_v<C, Profile>) o.field("name", c.name);
        if constexpr (std::is_same_v<C, Sleep>) o.field("minutes", c.minutes);
      },
      case_);
  return json::dump(out);
}

}  // namespace quorel
