// The remote interface's HTTP listener: a TCP socket on the mixer's Boost.Asio event loop that
// reads one request per connection with `RemoteAPI::parse` after every read, hands it to the
// service, and writes the answer (every answer closes the connection).
//
//   auto listener = RemoteListener::open(io, {.address = "127.0.0.1", .port = 8471}, handlers);
//   (*listener)->url()   // -> "http://127.0.0.1:8471/"
//
// Connections are handled by the code the widget host and the control socket use too
// (`net::Acceptor`, `net::HttpConnectionSet`, `net::Limits`): a limit from the process's
// descriptor limit (after a reserve for the mixer's own descriptors), a deadline for the request,
// connections that have sent nothing shed first when the limit is reached, and a new client
// refused at once (503, closed) when every connection is busy; a head that is already malformed
// answered 400 at once, a request over `maxRequestBytes` (or announcing a body that cannot fit)
// answered 400. On a loopback address the `Host` header must name this listener
// (`net::isAllowedHost`: "localhost", "[::1]" or the address, with the port; another name: 421,
// none or several: 400), so that a web page cannot reach it through a name of its own (DNS
// rebinding); on another address any `Host` is taken, as clients on the network name the machine
// as they like, and the token is what protects it. An answer that refuses a request's credentials
// (401) waits `Handlers::delay` first; other answers never wait. A connection waiting out that
// delay gives way to new clients like one that has sent nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/remote/remote_api.h"
#include "net/limits.h"

namespace boost::asio {
class io_context;
}

namespace quorel {

class RemoteListener {
 public:
  static constexpr std::uint16_t defaultPort = 8471;
  static constexpr std::string_view defaultAddress = "127.0.0.1";

  using Limits = net::Limits;
  // 64 KiB a request (a command body is small), 5 s to send it and to take the answer,
  // connections from the descriptor limit (0).
  static constexpr Limits defaultLimits{};
  // Descriptors the mixer keeps besides the listener's reserve: the sound server, the control
  // socket's connections, files.
  static constexpr std::size_t mixerDescriptors = 64;

  struct Options {
    std::string address = std::string(defaultAddress);
    std::uint16_t port = defaultPort;  // 0: any free port
    Limits limits = defaultLimits;
  };
  struct Handlers {
    // How long to wait before refusing this peer's credentials (its address as text); asked
    // only for an answer with status 401, after `answer` made it.
    std::function<std::chrono::steady_clock::duration(const std::string& peer)> delay;
    // The whole response to a request: `authorization` is the value of its one Authorization
    // header (nothing when it has none, or several).
    std::function<std::string(const Request& request, std::optional<std::string_view> authorization,
                              const std::string& peer)>
        answer;
  };

  // Binds and listens; the error names the address and the reason.
  [[nodiscard]] static std::expected<std::unique_ptr<RemoteListener>, std::string> open(boost::asio::io_context& io,
                                                                          Options options, Handlers handlers);
  // Stops accepting and closes every connection.
  ~RemoteListener();
  RemoteListener(const RemoteListener&) = delete;
  RemoteListener& operator=(const RemoteListener&) = delete;

  std::uint16_t port() const;
  std::string url() const;
  std::size_t maxConnections() const;
  // New clients refused at once so far because every connection was busy.
  std::size_t refusedConnections() const;

  // Whether `address` (an IP address as text) is a loopback address: 127.0.0.0/8 or ::1. False
  // for text that is no address.
  [[nodiscard]] static bool isLoopback(std::string_view address);

 private:
  struct Impl;
  explicit RemoteListener(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorel
