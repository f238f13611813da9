#include "core/config/identity.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorel {

namespace {

// True when `s` ends with `suffix` as whole characters: the bytes match and the cut falls on a
// grapheme-cluster boundary (so a combining mark before the suffix does not count as part of it).
bool endsWithCharacters(std::string_view s, std::string_view suffix) {
  if (!s.ends_with(suffix)) return false;
  if (text::isASCII(s)) return true;
  return text::graphemeCount(s.substr(0, s.size() - suffix.size())) + text::graphemeCount(suffix) ==
         text::graphemeCount(s);
}

bool isHelperPart(std::string_view part) {
  std::string lower = text::lowercased(part);
  return lower == "helper" || lower.starts_with("helper ");
}

}  // namespace

std::string AppGroup::key(std::string_view bundleID) {
  std::size_t index = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = bundleID.find('.', start);
    std::string_view part = bundleID.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (isHelperPart(part)) {
      // The parts before the helper part, joined by their dots.
      if (index >= 2) return std::string(bundleID.substr(0, start - 1));
      break;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
    ++index;
  }
  for (std::string_view suffix : {std::string_view(".Helper"), std::string_view("Helper")}) {
    if (!endsWithCharacters(bundleID, suffix)) continue;
    if (text::graphemeCount(bundleID) <= text::graphemeCount(suffix) + 3) continue;
    std::string_view rest = bundleID.substr(0, bundleID.size() - suffix.size());
    if (endsWithCharacters(rest, ".")) rest.remove_suffix(1);
    return std::string(rest);
  }
  return std::string(bundleID);
}

bool Ducking::isIgnored(std::string_view bundleID) {
  return bundleID.starts_with("com.apple.speech") ||
         std::any_of(ignored.begin(), ignored.end(),
                     [&](std::string_view id) { return text::canonicallyEqual(id, bundleID); });
}

Ducking::Set Ducking::callers(const std::vector<std::string>& from) {
  Set out;
  for (const auto& id : from) {
    if (!isIgnored(id)) out.insert(id);
  }
  return out;
}

float Ducking::factor(std::string_view app, const Set& callers, bool enabled, std::int64_t level) {
  if (!enabled || callers.empty() || callers.contains(app)) return 1;
  return static_cast<float>(std::clamp<std::int64_t>(level, 0, 100)) / 100.0f;
}

std::int64_t SwipeVolume::change(double delta, bool precise, bool inverted, std::int64_t wheelStep) {
  if (delta == 0 || !std::isfinite(delta)) return 0;
  double effective = inverted ? delta : -delta;
  if (!precise) {
    // -wheelStep does not exist for the most negative step.
    if (effective <= 0 && wheelStep == std::numeric_limits<std::int64_t>::min()) return 0;
    carried_ = 0;
    return effective > 0 ? wheelStep : -wheelStep;
  }
  double v = effective / pointsPerPercent + carried_;
  double whole = std::trunc(v);
  // 2^63 is the first magnitude that no int64 holds (its negative is the smallest that does).
  if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)) return 0;
  carried_ = v - whole;
  return static_cast<std::int64_t>(whole);
}

bool SwipeVolume::isHorizontal(double dx, double dy) { return dx != 0 && std::fabs(dx) > 1.5 * std::fabs(dy); }

}  // namespace quorel
