// The widget host's answers, apart from the network: how the bytes of a connection form requests
// (`frame`), which request gets which response (`HostPages`), the check that a request's `Host`
// names this host, and the pages, rendered once per state and kept until the state changes.
//
//   HostPages pages({.family = WidgetFamily::medium, .address = "127.0.0.1", .port = 8470});
//   pages.update(readPublicState("/home/ada/.local/share/R7WN2JX5TC.app.quorel/state.json"));
//   const std::string_view bytes = "GET / HTTP/1.1\r\nHost: 127.0.0.1:8470\r\n\r\n";
//   Framing f = frame(bytes, 16 * 1024);                 // f.kind == Framing::Kind::request
//   pages.respond(*f.head, *f.request)->status           // -> 200: the live widget page
//   // with "Host: evil.example:8470" instead:           // -> 421, a short text
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/remote/connections.h"
#include "core/remote/remote_api.h"
#include "core/state/state.h"
#include "net/address.h"
#include "widget/mixer_widget.h"
#include "widget/provider.h"

namespace quorel {

// One response of the widget host, shared between the connections that send it.
struct HostResponse {
  int status = 200;
  // The status line and the header lines, each ending in CR LF, without the Connection line and
  // the blank line: whether the connection stays open is decided per request.
  std::string head;
  std::string body;
  // The connection ends after this response, whatever the client asked for.
  bool close = false;
  // The body is the start of an event stream that stays open (text/event-stream).
  bool eventStream = false;

  // The Connection line and the blank line that end the head.
  static std::string_view connectionLine(bool keepAlive);
  // The bytes on the wire: the head, the Connection line, and the body unless `headOnly`.
  std::string bytes(bool keepAlive, bool headOnly) const;
};

// The headers that every response of the widget host carries, after Content-Type and
// Content-Length: no caching, no sniffing, the page's content policy (`policy`, with
// frame-ancestors 'none'), no framing, no referrer. Each line ends in CR LF.
std::string hostSecurityHeaders(std::string_view policy);

// Requests are framed by the HTTP connection handling shared with the remote interface.
using HttpConnections::Framing;
using HttpConnections::frame;

// The Host check is the one the remote interface makes too.
using net::isAllowedHost;

// Whether the connection may carry another request after the answer to this head: HTTP/1.1
// unless a Connection header says "close", HTTP/1.0 only when one says "keep-alive".
bool keepsAlive(const RequestHead& head);

// The routes of the widget host and their responses. Not thread-safe: one I/O thread uses it.
//
// GET or HEAD (anything else: 400), with a Host naming this host (none or several: 400, another
// one: 421):
//   /                               the timeline entry for ?family= (default: `Options::family`),
//                                   a live page that reloads when the state changes, and when the
//                                   timeline expires
//   /snapshot?family=F&preview=1|0  the snapshot entry
//   /placeholder?family=F           the placeholder entry
//   /gallery                        the preview snapshot in all three families side by side
//   /events?v=N                     the event stream of the live page (see `eventMessage`)
// An unknown ?family= gives 400, an empty one the default; other paths 404. While the state file
// cannot be read (`StateFileError::Kind::unreadable`), the routes that show the state (/ and a
// snapshot that is not a preview) answer 503 with the reason and retry after 5 seconds.
class HostPages {
 public:
  struct Options {
    WidgetFamily family = WidgetFamily::medium;
    std::string address = "127.0.0.1";  // where the host listens, for the Host check
    std::uint16_t port = 0;
    Provider::Clock clock = [] { return std::chrono::system_clock::now(); };
    std::string stateName = std::string(PublicState::fileName);  // how the 503 answer names the file
  };
  using Reading = std::expected<PublicState, StateFileError>;

  static constexpr std::string_view eventsPath = "/events";
  // How long a client waits before asking again after a 503.
  static constexpr std::chrono::seconds retryAfter{5};

  explicit HostPages(Options options);
  HostPages(const HostPages&) = delete;  // its provider reads this object's state
  HostPages& operator=(const HostPages&) = delete;

  // Takes a new reading of the state file (before the first: missing). True when it differs from
  // the last one: the version moves on and every page is rendered anew when next asked for.
  bool update(Reading reading);
  const Reading& reading() const { return reading_; }
  // Counts the readings that changed what the pages show, from 0.
  std::uint64_t version() const { return version_; }

  // The response to one request. Pages are rendered on first use after a change and then served
  // from memory; the live page is rendered again at most once a second, for its refresh time.
  std::shared_ptr<const HostResponse> respond(const RequestHead& head, const Request& request);

  // The event that tells live pages that the state has changed: "data: <version>" and a blank line.
  std::string eventMessage() const;

  // A 400 answer with `why` as its text; the connection closes after it.
  static HostResponse badRequest(std::string_view why);
  // A 503 answer: the live pages are as many as the host follows.
  static HostResponse tooManyWatchers();

 private:
  struct Cached {
    std::int64_t refresh = 0;  // the live page's refresh time in seconds (0: none)
    std::shared_ptr<const HostResponse> response;
  };

  std::shared_ptr<const HostResponse> page(const std::string& key, std::int64_t refresh,
                                           const std::function<std::string()>& render, bool live);
  std::shared_ptr<const HostResponse> timelinePage(WidgetFamily family);

  Options options_;
  Reading reading_;
  std::uint64_t version_ = 0;
  Provider provider_;
  std::optional<Provider::Timeline> timeline_;
  std::map<std::string, Cached, std::less<>> cache_;
};

}  // namespace quorel
