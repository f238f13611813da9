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
// Each connection has a reader and a writer of its own, so requests are read while answers and
// pushed lines are on their way. Fair under floods (`net::Limits`): a new connection must send a
// request within `requestTimeout`, and gets `idleTimeout` between requests once answered; at the
// connection limit the connection that has waited longest without sending anything is closed to
// make room (then one with a request half sent), others wait in the listen queue; a peer whose
// answers pile up beyond `maxQueuedBytes` is not read until it takes them.
//
// A peer may also stay connected to be told things (the browser bridge does): the handler of its
// requests marks it with `keepOpen` (no idle limit, never closed to make room; at most
// `Limits::watchers()` such peers), and `push` sends it lines at any time, in order with its
// answers. A peer that does not take what is pushed loses its connection once `maxQueuedBytes`
// wait for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mixer/control/protocol.h"
#include "net/limits.h"

namespace boost::asio {
class io_context;
}

namespace quorel {

// The limits a control socket puts on its peers (`ControlServer::defaultLimits`).
using ControlLimits = net::Limits;

class ControlServer {
 public:
  using Limits = ControlLimits;
  // 64 connections (0 means this too), 64 KiB a request, 5 s for a new connection to send a
  // request, for a request to arrive once begun and for an answer to be taken, 30 s between
  // requests, 1 MiB waiting for a peer, 32 peers kept open.
  static constexpr Limits defaultLimits{.maxConnections = 64,
                                        .maxRequestBytes = ControlProtocol::maxRequestBytes,
                                        .idleTimeout = std::chrono::seconds(30)};
  // Answers one request line (without its newline) with one answer line.
  using Handler = std::function<std::string(std::string_view line)>;
  using Log = std::function<void(std::string_view)>;
  // Identifies one connection for as long as the server runs (never reused).
  using ConnectionId = std::uint64_t;
  // For peers that are told things: the answer to a line knows its connection, and the end of a
  // connection is announced (not when the server itself closes).
  struct Handlers {
    std::function<std::string(ConnectionId, std::string_view line)> answer;
    std::function<void(ConnectionId)> closed;
  };

  // Prepares the folder (see `privateFolder`), removes a stale socket left by a mixer that died
  // (one that answers means another mixer runs: an error), binds and listens. The error names
  // the path and the reason.
  [[nodiscard]] static std::expected<std::unique_ptr<ControlServer>, std::string> open(boost::asio::io_context& io,
                                                                         const std::filesystem::path& socket,
                                                                         Handler handler, Log log,
                                                                         Limits limits = defaultLimits);
  [[nodiscard]] static std::expected<std::unique_ptr<ControlServer>, std::string> open(boost::asio::io_context& io,
                                                                         const std::filesystem::path& socket,
                                                                         Handlers handlers, Log log,
                                                                         Limits limits = defaultLimits);
  // Stops accepting, closes the connections and removes the socket file.
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // The most connections served at once so far.
  std::size_t peakConnections() const;

  // Sends `line` (without its newline) to a connection, after what is already on its way. False
  // when the connection is gone, or when more than `maxQueuedBytes` would wait: the peer does not
  // read, and its connection is closed. Call on the server's event loop.
  bool push(ConnectionId connection, std::string line);
  // Lifts the idle limit from a connection (a peer that waits to be told things), so that it is
  // never closed to make room either. Beyond `Limits::watchers()` such peers the limit stays (and
  // the refusal is logged). Call on the server's event loop.
  void keepOpen(ConnectionId connection);
  // Connections closed so far to make room for new ones.
  std::size_t shedConnections() const;

 private:
  struct Impl;
  explicit ControlServer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// Makes `folder` with mode 0700, or checks an existing one: it must be a folder (not a symbolic
// link) owned by this user; a mode that lets anyone else in is tightened to 0700.
[[nodiscard]] std::expected<void, std::string> privateFolder(const std::filesystem::path& folder);

}  // namespace quorel
