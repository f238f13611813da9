/*
 * Keeps one entry for each attached connection, in attach order, and answers from that list which
 * connection a tab belongs to. The connection is the key for attach, report and detach, while find
 * and status work from names and tabs. A report is taken only after attach, and detach drops the
 * entry with its tabs, which also frees the name. Names are compared in lower case, so two entries
 * never differ by case alone.
 */
#include "mixer/browsers.h"

#include <algorithm>

#include "core/text/text.h"

namespace quorel {

// The pointer goes into browsers_, so it holds only until attach or detach changes the vector.
Browsers::Browser* Browsers::byConnection(ControlServer::ConnectionId connection) {
  auto it = std::find_if(browsers_.begin(), browsers_.end(),
                         [&](const Browser& b) { return b.connection == connection; });
  return it == browsers_.end() ? nullptr : &*it;
}

std::string Browsers::attach(ControlServer::ConnectionId connection, std::string_view wanted) {
  if (const Browser* known = byConnection(connection)) return known->name;
  auto taken = [&](std::string_view name) {
    return std::any_of(browsers_.begin(), browsers_.end(),
                       [&](const Browser& b) { return text::lowercased(b.name) == text::lowercased(name); });
  };
  std::string name(wanted);
  // With "firefox" and "firefox 2" taken, n stops at 3. Each try starts from `wanted` again, so
  // numbers do not pile up as in "firefox 2 3".
  for (int n = 2; taken(name); ++n) name = std::string(wanted) + " " + std::to_string(n);
  browsers_.push_back({name, connection, {}});
  return name;
}

bool Browsers::report(ControlServer::ConnectionId connection, TabReport report) {
  Browser* browser = byConnection(connection);
  if (!browser) return false;
  browser->tabs = std::move(report.tabs);
  return true;
}

bool Browsers::detach(ControlServer::ConnectionId connection) {
  return std::erase_if(browsers_, [&](const Browser& b) { return b.connection == connection; }) > 0;
}

std::expected<Browsers::Target, std::string> Browsers::find(std::int64_t id,
                                                            const std::optional<std::string>& browser) const {
  std::vector<Target> found;
  bool browserKnown = false;
  for (const Browser& b : browsers_) {
    if (browser && text::lowercased(b.name) != text::lowercased(*browser)) continue;
    // Set even when the browser has no matching tab, so that an unknown browser and an unknown tab
    // get different errors.
    browserKnown = true;
    for (const BrowserTab& tab : b.tabs) {
      // A target holds copies, so it stays valid when a later report replaces the tabs.
      if (tab.id == id) found.push_back({b.connection, b.name, tab});
    }
  }
  const std::string tab = "tab " + std::to_string(id);
  if (browser && !browserKnown) {
    std::string names;
    for (const Browser& b : browsers_) names += (names.empty() ? "" : ", ") + b.name;
    return std::unexpected("unknown browser: " + *browser + " (connected: " + (names.empty() ? "none" : names) + ")");
  }
  if (found.empty()) {
    if (browser) return std::unexpected("unknown tab: " + std::to_string(id) + " (" + *browser + " does not list it)");
    if (browsers_.empty()) return std::unexpected("unknown tab: " + std::to_string(id) + " (no browser is connected)");
    return std::unexpected("unknown tab: " + std::to_string(id) + " (no browser lists it)");
  }
  if (found.size() > 1) {
    std::string names;
    for (const Target& t : found) names += (names.empty() ? "" : ", ") + t.browser;
    return std::unexpected(tab + " is open in " + names + ": name the browser");
  }
  return std::move(found.front());
}

std::vector<MixerStatus::Browser> Browsers::status() const {
  std::vector<MixerStatus::Browser> out;
  for (const Browser& b : browsers_) {
    MixerStatus::Browser& entry = out.emplace_back();
    entry.browser = b.name;
    // Counts silent tabs too, which the loop below leaves out.
    entry.tabCount = b.tabs.size();
    for (const BrowserTab& tab : b.tabs) {
      if (!tab.audible) continue;
      entry.tabs.push_back({.id = tab.id,
                            .title = tab.title,
                            .site = tab.site(),
                            .volume = tab.volume,
                            .muted = tab.muted,
                            .boosted = tab.boosted});
    }
  }
  return out;
}

}  // namespace quorel
