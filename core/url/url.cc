#include "core/url/url.h"

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/pchars.hpp>

namespace quorel::url {

namespace urls = boost::urls;

namespace {

// Boost.URL 1.81 ends the port at its first non-digit and reads the rest as the path, so
// "http://h:80abc" and "http://h:abc/" parse with the path "abc" or "abc/". RFC 3986 allows
// neither: a port is digits only, and after an authority the path is empty or begins with "/".
// Any non-digit after the port's digits lands in the path, so checking the path covers both.
bool authorityEndsWell(const urls::url_view& u) {
  if (!u.has_authority()) return true;
  std::string_view path = u.encoded_path();
  return path.empty() || path.front() == '/';
}

std::optional<urls::url_view> strict(const urls::result<urls::url_view>& r) {
  if (!r || !authorityEndsWell(*r)) return std::nullopt;
  return *r;
}

}  // namespace

std::optional<urls::url_view> parse(std::string_view text) { return strict(urls::parse_uri(text)); }

std::optional<urls::url_view> parseReference(std::string_view text) {
  return strict(urls::parse_uri_reference(text));
}

std::vector<QueryItem> queryItems(const urls::url_view& u) {
  std::vector<QueryItem> items;
  if (!u.has_query() || u.encoded_query().empty()) return items;
  urls::encoding_opts opts(false, false, false);  // "+" is a plus, not a space
  for (auto param : u.params(opts)) {
    items.push_back({std::move(param.key), param.has_value ? std::move(param.value) : std::string()});
  }
  return items;
}

std::optional<std::string> percentDecoded(std::string_view text) {
  auto r = urls::make_pct_string_view(text);
  if (!r) return std::nullopt;
  urls::encoding_opts opts(false, false, false);
  std::string out;
  out.resize(r->decoded_size());
  r->decode(opts, urls::string_token::assign_to(out));
  return out;
}

std::string encodeQueryValue(std::string_view text) {
  // unreserved / sub-delims / ":" / "@" / "/" / "?", less the item separator "&"
  static constexpr urls::grammar::lut_chars allowed = urls::pchars + '/' + '?' - '&';
  return urls::encode(text, allowed);
}

}  // namespace quorel::url
