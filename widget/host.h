// The widget host for the Linux desktop: a small HTTP server (Boost.Asio, C++20 coroutines, one
// I/O thread per core, sharing nothing but the listening socket and the readings) that serves the widget's pages (`HostPages`) and follows the state file: it watches
// the file's folder with inotify, reads the file again when it changes (bounded and without
// blocking: `readPublicState`), renders the pages once per change, and tells the open live pages
// over an event stream, so they show a new state within a second.
//
//   auto host = Host::open({.address = "127.0.0.1", .port = 0, .stateFile = "/run/x/state.json"});
//   (*host)->url()    // -> "http://127.0.0.1:41873/" (the port the system picked)
//   (*host)->run();   // serves until stop() is called (from any thread) or, with
//                     // run(true), until SIGINT or SIGTERM
//
// Connections are kept alive between requests (HTTP/1.1). Each must send a request head within
// `Limits::requestTimeout` (counted from its first byte, or from its opening or previous answer
// while it sends nothing) and take each answer within that time. When all connections are in
// use, the one that has waited longest without sending anything is closed to make room for a new
// one (else the one that has sent least of its head recently), so idle clients can never lock
// others out; the same happens when the process runs out of file descriptors. A head that is
// already malformed is answered 400 at once; a request larger than `maxRequestBytes` gets 400.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/remote/connections.h"
#include "net/limits.h"
#include "widget/host_pages.h"
#include "widget/mixer_widget.h"
#include "widget/provider.h"

namespace quorel {

class Host {
 public:
  static constexpr std::uint16_t defaultPort = 8470;
  static constexpr std::string_view defaultAddress = "127.0.0.1";

  // A request that needs more than `maxRequestBytes` is answered 400 and the connection
  // closed; `requestTimeout` is how long a connection may send nothing, take to send a request
  // head, or take to read an answer (then it is closed); `maxConnections` 0 means
  // `connectionLimit` of the process's descriptor limit; `maxWatchers` live pages follow the state
  // at once (their event streams; more are answered 503 and fall back to the timeline's
  // refresh), at most half the connections.
  using Limits = net::Limits;
  // 16 KiB a request, 5 s, connections from the descriptor limit, 64 live pages.
  static constexpr Limits defaultLimits{.maxRequestBytes = 16 * 1024};

  // File descriptors kept for the host's own use (its event loop, the watcher, state reads) when
  // the connection limit is sized from the descriptor limit.
  static constexpr std::size_t reservedDescriptors = HttpConnections::reservedDescriptors;
  // The most connections the host takes on its own, whatever the descriptor limit: bounds memory.
  static constexpr std::size_t maxAutoConnections = HttpConnections::maxAutoConnections;
  // The connection limit for a soft descriptor limit (RLIMIT_NOFILE): `HttpConnections::limit`
  // with `reservedDescriptors`. Pure.
  static std::size_t connectionLimit(std::uint64_t descriptorLimit);

  struct Options {
    std::string address = std::string(defaultAddress);
    std::uint16_t port = defaultPort;  // 0: any free port
    WidgetFamily family = WidgetFamily::medium;
    Limits limits = defaultLimits;
    // The state file shown and followed; nothing: there is no state (no container).
    std::optional<std::filesystem::path> stateFile{};
    // Told (on the I/O thread) when the state file stops giving a state for another reason than
    // being missing, e.g. "/x/state.json: larger than 1 MiB".
    std::function<void(const std::string&)> warn{};
    Provider::Clock clock = [] { return std::chrono::system_clock::now(); };
    // I/O threads, each with its own connections, like a server's worker processes; 0: one per
    // core, at most `maxAutoThreads`.
    std::size_t threads = 0;
  };
  static constexpr std::size_t maxAutoThreads = 4;

  // Binds and listens, and reads the state file once; the error names the address and the
  // reason. Serves nothing until `run`.
  [[nodiscard]] static std::expected<std::unique_ptr<Host>, std::string> open(Options options);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The bound port (the picked one when asked for port 0) and the base URL, ending in "/".
  std::uint16_t port() const;
  std::string url() const;
  // Whether the listening address is a loopback address (127.0.0.0/8 or ::1).
  bool isLoopback() const;
  // The connection limit in force, and the I/O threads.
  std::size_t maxConnections() const;
  std::size_t threads() const;

  // Serves on the calling thread and `Options::threads` − 1 more until `stop()`, or SIGINT/SIGTERM
  // when `handleSignals`. `ready`, when given, is called on the calling thread once the signals
  // are caught and before serving starts: announce the host there, so that a signal sent on seeing
  // the announcement is never lost (a background job of a shell ignores SIGINT until then). The
  // threads have ended when it returns; open connections are closed when the host is destroyed.
  void run(bool handleSignals = false, const std::function<void()>& ready = {});
  // Makes `run` return soon. Safe from any thread, also before `run`.
  void stop();

  // The most connections that were open at the same moment so far (safe from any thread).
  std::size_t peakConnections() const;

 private:
  struct Impl;
  struct Worker;
  explicit Host(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorel
