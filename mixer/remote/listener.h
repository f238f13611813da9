// The remote interface's HTTP listener: a TCP socket on the mixer's Boost.Asio event loop that
// reads one request per connection with `RemoteAPI::parse` after every read, hands it to the
// service, and writes the answer (every answer closes the connection).
//
//   auto listener = RemoteListener::open(io, {.address = "127.0.0.1", .port = 8471}, handlers);
//   (*listener)->url()   // -> "http://127.0.0.1:8471/"
//
// Connections are handled by the code the widget host uses too (`HttpConnections`,
// `HttpConnectionSet`): a limit from the process's descriptor limit (after a reserve for the
// mixer's own descriptors), a deadline for the request, connections that have sent nothing shed
// first when the limit is reached, a head that is already malformed answered 400 at once, a
// request over `maxRequestBytes` (or announcing a body that cannot fit) answered 400. A peer the
// service says to slow down (`Handlers::delay`) is answered after that wait.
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

namespace boost::asio {
class io_context;
}

namespace quorel {

class RemoteListener {
 public:
  static constexpr std::uint16_t defaultPort = 8471;
  static constexpr std::string_view defaultAddress = "127.0.0.1";

  struct Limits {
    std::size_t maxRequestBytes = 64 * 1024;       // a command body is small
    std::chrono::milliseconds requestTimeout{5000};  // to send a request, or to take the answer
    std::size_t maxConnections = 0;                  // 0: from the descriptor limit
  };
  struct Options {
    std::string address = std::string(defaultAddress);
    std::uint16_t port = defaultPort;  // 0: any free port
    Limits limits{};
  };
  struct Handlers {
    // How long to wait before answering this peer (its address as text).
    std::function<std::chrono::steady_clock::duration(const std::string& peer)> delay;
    // The whole response to a request: `authorization` is the value of its one Authorization
    // header (nothing when it has none, or several).
    std::function<std::string(const Request& request, std::optional<std::string_view> authorization,
                              const std::string& peer)>
        answer;
  };

  // Binds and listens; the error names the address and the reason.
  static std::expected<std::unique_ptr<RemoteListener>, std::string> open(boost::asio::io_context& io,
                                                                          Options options, Handlers handlers);
  // Stops accepting and closes every connection.
  ~RemoteListener();
  RemoteListener(const RemoteListener&) = delete;
  RemoteListener& operator=(const RemoteListener&) = delete;

  std::uint16_t port() const;
  std::string url() const;
  std::size_t maxConnections() const;

  // Whether `address` (an IP address as text) is a loopback address: 127.0.0.0/8 or ::1. False
  // for text that is no address.
  static bool isLoopback(std::string_view address);

 private:
  struct Impl;
  explicit RemoteListener(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorel
