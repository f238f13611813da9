// The widget host for the Linux desktop: a small HTTP server (Boost.Asio, C++20 coroutines) that
// asks the `Provider` for an entry on every page request and answers with the widget as an HTML
// page. One request per connection: each connection is read into a growing buffer,
// `RemoteAPI::parse` is called after every read, the answer is written with `RemoteAPI::response`
// and the connection closes.
//
//   auto host = Host::open({.address = "127.0.0.1", .port = 0}, Provider());
//   (*host)->url()    // -> "http://127.0.0.1:41873/" (the port the system picked)
//   (*host)->run();   // serves until stop() is called (from any thread) or, with
//                     // run(true), until SIGINT or SIGTERM
//
// Routes (GET and HEAD; any other method: 400; unknown paths: 404; an unknown ?family=: 400, an
// empty one: the default):
//   /                                  the timeline entry for ?family= (default: the host's family),
//                                      refreshing itself when the timeline's reload time is reached
//   /snapshot?family=F&preview=1|0     the snapshot entry
//   /placeholder?family=F              the placeholder entry
//   /gallery                           the preview snapshot in all three families side by side
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "core/remote/remote_api.h"
#include "widget/mixer_widget.h"
#include "widget/provider.h"

namespace quorel {

class Host {
 public:
  static constexpr std::uint16_t defaultPort = 8470;
  static constexpr std::string_view defaultAddress = "127.0.0.1";

  struct Limits {
    // A request that needs more bytes than this is answered 400 and closed.
    std::size_t maxRequestBytes = 16 * 1024;
    // A connection that has not received its whole request (and been answered) by then is closed.
    std::chrono::milliseconds requestTimeout{5000};
    // Connections served at once; further ones wait in the listen queue until one ends.
    std::size_t maxConnections = 64;
  };

  struct Options {
    std::string address = std::string(defaultAddress);
    std::uint16_t port = defaultPort;  // 0: any free port
    WidgetFamily family = WidgetFamily::medium;
    Limits limits;
  };

  // Binds and listens; the error names the address and the reason. Serves nothing until `run`.
  [[nodiscard]] static std::expected<std::unique_ptr<Host>, std::string> open(const Options& options, Provider provider);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The bound port (the picked one when asked for port 0) and the base URL, ending in "/".
  std::uint16_t port() const;
  std::string url() const;
  // Whether the listening address is a loopback address (127.0.0.0/8 or ::1).
  bool isLoopback() const;

  // Serves on the calling thread until `stop()`, or SIGINT/SIGTERM when `handleSignals`. Open
  // connections are closed when it returns.
  void run(bool handleSignals = false);
  // Makes `run` return soon. Safe from any thread, also before `run`.
  void stop();

  // The most connections that were being served at the same moment so far.
  std::size_t peakConnections() const;

 private:
  struct Impl;
  explicit Host(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The answer to one parsed request, as the complete response bytes (the head alone for HEAD).
// `clock` is read after the provider has answered, for the time left until the page refreshes.
std::string hostResponse(const Provider& provider, WidgetFamily defaultFamily, const Request& request,
                         const Provider::Clock& clock);

}  // namespace quorel
