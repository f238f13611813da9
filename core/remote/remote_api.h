// `RemoteAPI`: the stateless pieces of the mixer's HTTP remote control. `parse` turns the bytes
// received so far on one connection into a `Request`; `response` writes a complete response;
// `newToken` and `sameSecret` make and check the access token; `command` turns a command body
// into a link command.
//
//   RemoteAPI::parse("POST /cmd?t=k2 HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi")
//       // -> Request{"POST", "/cmd", {{"t", "k2"}}, "hi"}
//   RemoteAPI::parse("GET / HTTP/1.1\r\n")            // -> nullopt (head not complete yet)
//   RemoteAPI::response(404, "text/plain", "no")
//       // -> "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
//       //    "Cache-Control: no-store\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\n\r\nno"
//   RemoteAPI::sameSecret("k7x2mq9abc", "k7x2mq9abc")  // -> true
//   RemoteAPI::command(R"({"link":"mute?app=x"})")    // -> LinkCommand::Mute{"x", true}
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/commands/link_command.h"

namespace quorel {

// One parsed HTTP request. Everything else the client sent (protocol version, other headers,
// bytes after the body) is dropped.
struct Request {
  // The first word of the request line, exactly as sent (case kept, not checked against a list).
  std::string method;
  // The target's path, percent-decoded; "/" when the target is not a valid URL target.
  std::string path;
  // The target's query items, names and values percent-decoded ("+" stays "+"); an item without
  // "=" maps to ""; a repeated name keeps its last value.
  std::map<std::string, std::string> query;
  // Exactly the `Content-Length` bytes after the blank line; empty without a usable length.
  std::string body;

  friend bool operator==(const Request&, const Request&) = default;
};

// The head of a request as sent: what `Request` leaves out, for listeners that need the protocol
// version or a header (the widget host checks `Host` and `Connection`). Lines, words and header
// pieces are cut exactly as `RemoteAPI::parse` cuts them.
struct RequestHead {
  std::string method;   // the request line's first word
  std::string target;   // its second word
  std::string version;  // its third word ("HTTP/1.1"), or "" when there is none
  // Every header line that splits into a name and a value, in order, both trimmed.
  std::vector<std::pair<std::string, std::string>> fields;
  // The bytes of the head with the blank line that ends it: where the body starts.
  std::size_t size = 0;

  // The values of the fields called `name` (ASCII letters in any case), in order.
  std::vector<std::string_view> values(std::string_view name) const;
};

namespace RemoteAPI {

// The status codes with a reason phrase of their own; every other status is written with "OK".
inline constexpr std::array<std::pair<int, std::string_view>, 6> reasonPhrases{{
    {200, "OK"},
    {401, "Unauthorized"},
    {404, "Not Found"},
    {400, "Bad Request"},
    {421, "Misdirected Request"},
    {503, "Service Unavailable"},
}};

// The headers every response ends with, including the blank line that closes the head (79 bytes).
inline constexpr std::string_view fixedHeaders =
    "Cache-Control: no-store\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\n\r\n";

// The characters of an access token: a–z without i, l and o, then 2–9 (31 characters).
inline constexpr std::string_view tokenAlphabet = "abcdefghjkmnpqrstuvwxyz23456789";
// The number of characters in an access token.
inline constexpr std::size_t tokenLength = 10;

// Reads one request from the bytes received so far on a connection, from its first byte.
//
// Nothing while the request is incomplete (no CR LF CR LF yet, or fewer body bytes than the
// `Content-Length` announces) and for a malformed one: a request line of fewer than two words
// (split at spaces only), or a `Content-Length` that cannot be trusted. The head is read as UTF-8
// with U+FFFD for invalid bytes; lines end only at CR LF. A `Content-Length` line (name in any
// case, both parts trimmed of tabs and Zs spaces) holds an optional sign and decimal digits; a
// value of another form ("abc", "1 2") counts as 0. Malformed: a value of that form that does not
// fit a signed 64-bit integer ("18446744073709551616"), a negative one, and two such lines with
// different values (equal ones, as HTTP allows, are one length). The target is read as
// "http://x" + target (RFC 3986, strict: "GET :80abc" is no valid target); when that fails, path
// "/" and no query. Decoded path and query texts with bytes that are not UTF-8 get U+FFFD for them.
//
// Meant to be called again after every read on the whole growing buffer: it finds the end of the
// head with one memmem search (linear, also on hostile bytes), reads only the head, and copies the
// body once, when complete. O(bytes) time; allocates only for the result (and for a repaired head
// when the head is not UTF-8).
[[nodiscard]] std::optional<Request> parse(std::string_view bytes);

// The head of the request that `bytes` begin with, once its blank line has arrived, whether or
// not the body is complete; nothing before that and for a request line of fewer than two words.
// The head is read as UTF-8 with U+FFFD for invalid bytes, as `parse` reads it. O(bytes).
std::optional<RequestHead> readHead(std::string_view bytes);

// A complete response: status line (the phrase from `reasonPhrases`, "OK" for any other status),
// Content-Type exactly as given, Content-Length of the body in bytes, `fixedHeaders`, the body.
// Accepts any status and type; the type is the caller's own constant and must not hold CR or LF
// (it is written unchanged). Allocates the result only.
std::string response(int status, std::string_view type, std::string_view body);

// A new access token: `tokenLength` characters of `tokenAlphabet`, each drawn uniformly from the
// kernel's cryptographically secure source (arc4random_uniform, no modulo bias).
std::string newToken();

// True when `a` and `b` are the same non-empty byte sequence (exact: case matters, nothing is
// trimmed). Two empty texts are not the same secret. For texts of equal length the time depends
// on that length alone, never on where they differ. No allocation.
[[nodiscard]] bool sameSecret(std::string_view a, std::string_view b);

// The link command of a command body: a JSON object whose "link" is a text L (other keys ignored),
// parsed as the link "quorel://" + L. Nothing for every defect: not JSON (or not UTF-8), not an
// object, no "link", a "link" that is not a text, no valid URL, no command.
[[nodiscard]] std::optional<LinkCommand> command(std::string_view from);

}  // namespace RemoteAPI

}  // namespace quorel
