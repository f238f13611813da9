/*
 * Answers two questions about addresses: whether one is loopback, and whether a Host header value
 * names this server. The Host check splits the value into name and port, settles the port first,
 * and then compares addresses in binary form, so that different spellings of one address match.
 * Text that does not parse gives false.
 */
#include "net/address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "core/text/lexical.h"

namespace quorel::net {

namespace {

// An IP address in binary form: the family and its 4 or 16 bytes.
struct Address {
  int family = 0;
  // An IPv4 address fills only the first 4 bytes. The rest must stay zero, because equality and
  // the wildcard test read all 16.
  std::array<unsigned char, 16> bytes{};
  friend bool operator==(const Address&, const Address&) = default;
};

// The longest text of an IP address (an IPv6 address with an IPv4 tail).
constexpr std::size_t maxAddressText = 45;

std::optional<Address> ipAddress(std::string_view text, int family) {
  if (text.empty() || text.size() > maxAddressText) return std::nullopt;
  // inet_pton needs a terminating zero, which a string_view does not promise.
  const std::string zeroTerminated(text);
  Address a;
  a.family = family;
  if (inet_pton(family, zeroTerminated.c_str(), a.bytes.data()) != 1) return std::nullopt;
  return a;
}

std::optional<Address> ipAddress(std::string_view text) {
  if (auto v4 = ipAddress(text, AF_INET)) return v4;
  return ipAddress(text, AF_INET6);
}

bool isWildcard(const Address& a) {
  return std::all_of(a.bytes.begin(), a.bytes.end(), [](unsigned char b) { return b == 0; });
}

}  // namespace

bool isLoopback(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).is_loopback();
  }
  return address.is_loopback();
}

bool isLoopback(std::string_view address) {
  boost::system::error_code ec;
  const auto parsed = boost::asio::ip::make_address(std::string(address), ec);
  return !ec && isLoopback(parsed);
}


bool isAllowedHost(std::string_view host, std::string_view address, std::uint16_t port) {
  std::string_view name = host;
  std::optional<std::string_view> portText;
  bool bracketed = false;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    // For "[::1]:8471" the name becomes ::1 and the port text 8471.
    name = host.substr(1, close - 1);
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      portText = rest.substr(1);
    }
    bracketed = true;
  } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    if (host.find(':', colon + 1) != std::string_view::npos) return false;  // an IPv6 address needs brackets
    name = host.substr(0, colon);
    portText = host.substr(colon + 1);
  }
  if (portText) {
    // At most five digits keeps stoul from overflowing; 99999 still parses but equals no 16-bit
    // port.
    if (portText->empty() || portText->size() > 5 ||
        !std::all_of(portText->begin(), portText->end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    if (std::stoul(std::string(*portText)) != port) return false;
  } else if (port != 80) {
    return false;
  }
  if (!bracketed && text::equalsIgnoringASCIICase(name, "localhost")) return true;
  const auto given = ipAddress(name, bracketed ? AF_INET6 : AF_INET);
  if (!given) return false;
  // Accepted whatever address the server listens on, like localhost above.
  if (bracketed && given == ipAddress("::1", AF_INET6)) return true;
  const auto listening = ipAddress(address);
  if (!listening) return false;
  return isWildcard(*listening) || given == listening;
}

}  // namespace quorel::net
