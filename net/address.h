// Whether an IP address is a loopback one, as the HTTP servers decide whether to warn that
// other machines can reach them. An IPv4 address mapped into IPv6 counts as the IPv4 address.
//
//   net::isLoopback("127.0.0.1")         // -> true
//   net::isLoopback("::ffff:127.0.0.2")  // -> true (IPv4-mapped)
//   net::isLoopback("192.168.1.4")       // -> false
//   net::isLoopback("localhost")         // -> false (a name, not an address)
#pragma once

#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace quorel::net {

[[nodiscard]] bool isLoopback(const boost::asio::ip::address& address);
// Text that is not an IP address is not a loopback address. Allocates a copy of `address`.
[[nodiscard]] bool isLoopback(std::string_view address);

}  // namespace quorel::net
