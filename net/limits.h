// The limits a server of this program puts on its peers: one type for the control socket, the
// remote interface and the widget host, each of which starts from its own `defaultLimits`.
//
//   net::Limits limits{.maxConnections = 64, .idleTimeout = std::chrono::seconds(30)};
//   limits.idle()             // -> 30 s: between requests, once a request was answered
//   limits.watchers()         // -> 32: at most half the connections stay open on purpose
//   net::Limits{}.idle()      // -> 5 s: the request timeout when no idle timeout is given
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace quorel::net {

struct Limits {
  static constexpr std::size_t defaultRequestBytes = 64 * 1024;
  static constexpr std::chrono::milliseconds defaultRequestTimeout{5000};
  static constexpr std::size_t defaultQueuedBytes = 1 << 20;
  static constexpr std::size_t defaultWatchers = 64;

  // Connections served at once. When all are taken, one that has sent nothing (else the one
  // whose request has been on its way longest) is closed to make room for a new one; with none
  // of those, the server's overflow rule applies (wait in the listen queue, or refused at once).
  // 0: from the process's descriptor limit (`HttpConnections::processLimit`).
  std::size_t maxConnections = 0;
  // A request that needs more bytes than this is refused and the connection closed.
  std::size_t maxRequestBytes = defaultRequestBytes;
  // How long a new connection may send nothing, a request may take once begun, and a peer may
  // take to read an answer; then the connection is closed.
  std::chrono::milliseconds requestTimeout = defaultRequestTimeout;
  // How long a connection may wait between requests once one was answered; 0: `requestTimeout`.
  std::chrono::milliseconds idleTimeout{0};
  // Answers and other lines waiting for one peer that does not read them: beyond this a server
  // stops reading its requests (answers) or closes it (lines sent unasked). The HTTP servers
  // write one answer at a time and need no queue.
  std::size_t maxQueuedBytes = defaultQueuedBytes;
  // Peers that stay connected on purpose (live pages' event streams, browser bridges) and are
  // therefore never closed to make room; at most half the connections (`watchers`).
  std::size_t maxWatchers = defaultWatchers;

  // The idle timeout in force. O(1).
  [[nodiscard]] std::chrono::milliseconds idle() const {
    return idleTimeout > std::chrono::milliseconds::zero() ? idleTimeout : requestTimeout;
  }
  // The watcher limit in force: `maxWatchers`, at most half of `maxConnections`. O(1).
  [[nodiscard]] std::size_t watchers() const { return std::min(maxWatchers, maxConnections / 2); }
};

}  // namespace quorel::net
