// The control socket's server: a UNIX stream socket in the user's runtime folder that answers
// the request lines of protocol.h for processes of the same user, on the caller's Boost.Asio
// event loop. Nothing here blocks the loop: slow or silent peers run into time limits.
//
//   boost::asio::io_context io;
//   auto server = ControlServer::open(io, "/run/user/1000/quorel/control",
//                                     [](std::string_view line) { return std::string(R"({"ok":true})"); }, log);
//   // the folder is made 0700 (or checked), the socket is 0600; io.run() serves
//
// A connection carries any number of requests, one line each (a final one may end with the
// connection instead of a newline); each gets one answer line. A peer of another user is refused
// (SO_PEERCRED), a request over `maxRequestBytes` gets an error and the connection is closed.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mixer/control/protocol.h"

namespace boost::asio {
class io_context;
}

namespace quorel {

// The limits a control socket puts on its peers.
struct ControlLimits {
  std::size_t maxConnections = 64;                        // more wait in the listen queue
  std::size_t maxRequestBytes = ControlProtocol::maxRequestBytes;
  std::chrono::milliseconds requestTimeout{5000};         // to finish a request once begun, or to take an answer
  std::chrono::milliseconds idleTimeout{30000};           // without any request: closed
};

class ControlServer {
 public:
  using Limits = ControlLimits;
  // Answers one request line (without its newline) with one answer line.
  using Handler = std::function<std::string(std::string_view line)>;
  using Log = std::function<void(std::string_view)>;

  // Prepares the folder (see `privateFolder`), removes a stale socket left by a mixer that died
  // (one that answers means another mixer runs: an error), binds and listens. The error names
  // the path and the reason.
  static std::expected<std::unique_ptr<ControlServer>, std::string> open(boost::asio::io_context& io,
                                                                         const std::filesystem::path& socket,
                                                                         Handler handler, Log log,
                                                                         Limits limits = Limits());
  // Stops accepting, closes the connections and removes the socket file.
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // The most connections served at once so far.
  std::size_t peakConnections() const;

 private:
  struct Impl;
  explicit ControlServer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// Makes `folder` with mode 0700, or checks an existing one: it must be a folder (not a symbolic
// link) owned by this user; a mode that lets anyone else in is tightened to 0700.
std::expected<void, std::string> privateFolder(const std::filesystem::path& folder);

}  // namespace quorel
