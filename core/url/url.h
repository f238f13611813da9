// The one URL helper: RFC 3986 parsing with Boost.URL, query items and percent coding.
//
//   auto u = url::parse("quorel://volume?App=a%20b&value=+5&flag");
//   url::queryItems(*u)   // -> {{"App","a b"}, {"value","+5"}, {"flag",""}}  ("+" stays "+")
//   url::encodeQueryValue("Late night & co")   // -> "Late%20night%20%26%20co"
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/url/url_view.hpp>

namespace quorel::url {

// A URL with a scheme (RFC 3986 "URI"), viewing `text`, or nothing when `text` is not one.
// Strict: characters RFC 3986 does not allow unescaped, malformed escapes, a port that is not
// all digits ("quorel://mute:abc", "http://h:80abc") and a path that follows an authority
// without "/" all give nothing; an empty port ("quorel://mic:") is allowed. O(n), no allocation.
[[nodiscard]] std::optional<boost::urls::url_view> parse(std::string_view text);

// A relative reference or URL (RFC 3986 "URI-reference"), viewing `text`, or nothing; as strict
// as `parse` ("//h:8x/" gives nothing).
[[nodiscard]] std::optional<boost::urls::url_view> parseReference(std::string_view text);

struct QueryItem {
  std::string name;   // percent-decoded
  std::string value;  // percent-decoded; "" for an item without "="
  friend bool operator==(const QueryItem&, const QueryItem&) = default;
};

// The query split into items, in order; names and values percent-decoded, "+" kept as "+".
// An empty or missing query gives no items. Allocates.
std::vector<QueryItem> queryItems(const boost::urls::url_view& u);

// Percent-decodes a valid percent-encoded text ("+" kept), or nothing when an escape is malformed.
[[nodiscard]] std::optional<std::string> percentDecoded(std::string_view text);

// Percent-encodes `text` to stand as the value of one query item, so that `queryItems` gives it
// back: everything outside the URL-query-allowed set (unreserved, sub-delims, ":", "@", "/" and "?")
// is encoded, and "&" too, which would end the item; "=" and "+" stay as they are. Bytes of
// non-ASCII characters (and of invalid UTF-8) are encoded one by one. Allocates; O(n).
[[nodiscard]] std::string encodeQueryValue(std::string_view text);

}  // namespace quorel::url
