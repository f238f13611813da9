// Base64 (RFC 4648, standard alphabet "A–Z a–z 0–9 + /", padded with "="): how byte strings
// travel as JSON text.
//
//   base64::encode("hi?")      // -> "aGk/"
//   base64::encode("\xff")     // -> "/w=="
//   base64::decode("aGk/")     // -> "hi?"
//   base64::decode("aGk")      // -> nullopt (length not a multiple of 4)
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorel::base64 {

// The padded base64 text of `bytes`; "" for no bytes. Allocates the result only; O(n).
std::string encode(std::string_view bytes);

// The bytes of a padded base64 text, or nothing when it is not one: a length that is not a
// multiple of 4, a character outside the alphabet (white space and line breaks included, and the
// URL-safe "-" and "_"), or "=" anywhere but as one or two final padding characters. Unused bits
// of the last character before the padding are ignored, as most encoders' readers do.
// "" gives no bytes. Allocates the result only; O(n).
std::optional<std::string> decode(std::string_view text);

}  // namespace quorel::base64
