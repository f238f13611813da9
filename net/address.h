// Addresses as the HTTP servers see them: whether an IP address is a loopback one (to warn that
// other machines can reach a server, and to check `Host` on loopback), and whether a `Host`
// header names the server. An IPv4 address mapped into IPv6 counts as the IPv4 address.
//
//   net::isLoopback("127.0.0.1")         // -> true
//   net::isLoopback("::ffff:127.0.0.2")  // -> true (IPv4-mapped)
//   net::isLoopback("192.168.1.4")       // -> false
//   net::isLoopback("localhost")         // -> false (a name, not an address)
//   net::isAllowedHost("localhost:8471", "127.0.0.1", 8471)     // -> true
//   net::isAllowedHost("evil.example:8471", "127.0.0.1", 8471)  // -> false (DNS rebinding)
#pragma once

#include <cstdint>
#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace quorel::net {

[[nodiscard]] bool isLoopback(const boost::asio::ip::address& address);
// Text that is not an IP address is not a loopback address. Allocates a copy of `address`.
[[nodiscard]] bool isLoopback(std::string_view address);

// Whether `host` (the value of a Host header) names a server listening on `address` (an IP
// address as text) and `port`: the address itself, "localhost" or "[::1]" (letters in any case),
// with that port; without a port only for port 80. On a wildcard address (0.0.0.0 or ::) any IP
// address is accepted, but no other name: a page on another site that points its own name at
// this machine (DNS rebinding) is refused. Pure.
[[nodiscard]] bool isAllowedHost(std::string_view host, std::string_view address, std::uint16_t port);

}  // namespace quorel::net
