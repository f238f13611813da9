// The browser-tab bridge's host: the program a browser starts for the Quorel extension
// (`quorel bridge host`). It reads native-messaging frames from the browser on its standard
// input, hands each tab report to the running mixer over the control socket, and writes the tab
// commands the mixer pushes back to the browser as frames on its standard output. Nothing else
// ever goes to standard output; messages go to the log (standard error).
//
//   BridgeHost host("firefox");
//   host.fromBrowser(R"({"type":"tabs","tabs":[{"id":7,"audible":true}]})")
//       // -> {"bridge":{"browser":"firefox","report":{"type":"tabs","tabs":[{"id":7,…}]}}}
//   host.fromBrowser("[1]").error()      // -> "expected an object, got an array"
//   host.fromMixer(R"({"tabCommand":{"type":"set","tabId":7,"volume":150}})").frame
//       // -> the 4-byte length 41, then {"type":"set","tabId":7,"volume":150}
//
//   runBridgeHost({.socket = "/run/user/1000/quorel/control", .browser = "firefox", .log = log});
//       // until the browser closes its end: 0; a broken stream: 1
//
// With no mixer running the host keeps the latest report and tries again (0.1 s, doubling to
// 2 s); once connected it sends that report first. A frame longer than
// NativeMessage::maxIncoming breaks the stream: the host says so and ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/browser/native_message.h"
#include "mixer/control/protocol.h"

namespace quorel {

class BridgeHost {
 public:
  // The longest title and address handed on to the mixer, in bytes; longer ones are cut at a
  // character boundary (the mixer shows a title and a site, never the whole page address).
  static constexpr std::size_t maxTitleBytes = 256;
  static constexpr std::size_t maxURLBytes = 2048;

  // `browser` must be a valid browser name (ControlProtocol::validBrowserName). Requests to the
  // mixer are kept within `maxLineBytes`.
  explicit BridgeHost(std::string browser, std::size_t maxLineBytes = ControlProtocol::maxRequestBytes);

  // One payload from the browser. A `TabReport` becomes the latest report (fitted, below) and the
  // result is the request line that hands it to the mixer. Anything else gives the decoding
  // error and changes nothing.
  [[nodiscard]] std::expected<std::string, std::string> fromBrowser(std::string_view payload);

  // The request that introduces the bridge to the mixer, with the latest report if there is one.
  std::string hello() const;
  bool hasReport() const { return latest_.has_value(); }
  // Tabs of the latest report that were left out to fit the mixer's limit.
  std::size_t dropped() const { return dropped_; }

  // What a line from the mixer asks: a frame to write to the browser (a pushed tab command), a
  // message (the mixer refused a request), or nothing (an answer that needs nothing).
  struct FromMixer {
    std::optional<std::string> frame;
    std::optional<std::string> message;
  };
  FromMixer fromMixer(std::string_view line) const;

  // The report as the mixer takes it: titles and addresses cut to the limits above, then tabs
  // left out until the bridge request fits `maxLineBytes`: tabs that are not audible first, from
  // the end, then audible ones from the end. `dropped` counts them. O(tabs).
  static TabReport fitted(TabReport report, std::string_view browser, std::size_t maxLineBytes, std::size_t& dropped);

 private:
  std::string browser_;
  std::size_t maxLine_;
  std::optional<TabReport> latest_;
  std::size_t dropped_ = 0;
};

struct BridgeHostOptions {
  int input = 0;   // frames from the browser
  int output = 1;  // frames to the browser
  std::filesystem::path socket;  // the mixer's control socket
  std::string browser;           // a valid browser name
  std::function<void(std::string_view)> log;
  std::chrono::milliseconds firstRetryDelay{100};
  std::chrono::milliseconds maxRetryDelay{2000};
};

// Serves one browser until it closes its end of the input (0), or until the stream breaks: a
// frame over the limit, input that ends inside a frame, output the browser no longer takes (1).
// Blocks the calling thread; it waits in poll() and wakes only for input, the mixer and retries.
int runBridgeHost(const BridgeHostOptions& options);

// The name of the browser that started this process: its parent's command name from /proc
// ("firefox-esr", "chrome"), with characters a browser name cannot hold replaced by "-";
// "browser" when there is none.
std::string parentBrowserName();

}  // namespace quorel
