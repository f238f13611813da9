// The browsers whose bridge hosts are connected to the mixer (each by its control-socket
// connection), each with the tabs its latest report listed. Pure: the service tells it which connection reported what, and asks it where a
// tab command must go.
//
//   Browsers browsers;
//   browsers.attach(4, "firefox");                  // -> "firefox"
//   browsers.attach(9, "firefox");                  // -> "firefox 2" (another one of that name)
//   browsers.report(4, {"tabs", {{.id = 7, .url = "https://www.example.com/", .audible = true}}});
//   browsers.find(7, std::nullopt)->connection      // -> 4
//   browsers.find(8, std::nullopt).error()          // -> "unknown tab: 8 (no browser lists it)"
//   browsers.detach(4);                             // its tabs go with it
//
// Every report is taken as the whole list of the browser's tabs (whatever its "type"), so the
// latest one replaces what came before.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/browser/native_message.h"
#include "mixer/control/server.h"
#include "mixer/status.h"

namespace quorel {

class Browsers {
 public:
  struct Browser {
    std::string name;
    ControlServer::ConnectionId connection = 0;
    std::vector<BrowserTab> tabs;
  };

  // Where a tab lives.
  struct Target {
    ControlServer::ConnectionId connection = 0;
    std::string browser;
    BrowserTab tab;
  };

  // The browser a connection speaks for. A new connection gets `wanted`, or, when a connected
  // browser is listed under that name already, `wanted` followed by the first free number from 2
  // ("firefox 2"). A known connection keeps its name. Returns the name.
  std::string attach(ControlServer::ConnectionId connection, std::string_view wanted);

  // Replaces the tabs of the connection's browser; false when the connection is not attached.
  [[nodiscard]] bool report(ControlServer::ConnectionId connection, TabReport report);

  // Forgets the connection's browser and its tabs; false when it was not attached.
  [[nodiscard]] bool detach(ControlServer::ConnectionId connection);

  // The tab with this id: in the named browser (any case), or in the only browser that lists it.
  // The error says what is wrong: no such browser, no such tab, or an id open in several
  // browsers without a name to choose.
  [[nodiscard]] std::expected<Target, std::string> find(std::int64_t id, const std::optional<std::string>& browser) const;

  const std::vector<Browser>& list() const { return browsers_; }

  // For `quorel mixer status`: every browser with its tab count and its audible tabs, in the
  // order the browsers attached.
  std::vector<MixerStatus::Browser> status() const;

 private:
  Browser* byConnection(ControlServer::ConnectionId connection);
  std::vector<Browser> browsers_;
};

}  // namespace quorel
