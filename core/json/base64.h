// Base64 in the standard alphabet with padding (RFC 4648, section 4), strict in both directions:
// byte strings in JSON documents are written and read with it.
//
//   base64::encode("hi")     // -> "aGk="
//   base64::decode("aGk=")   // -> "hi"
//   base64::decode("aGk")    // -> nullopt (padding missing)
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorel::base64 {

// The base64 text of `bytes`, padded with "=" to a multiple of four characters. Allocates once.
std::string encode(std::string_view bytes);

// The bytes of a base64 text, or nothing when the text is not the exact encoding of some bytes:
// a length that is not a multiple of four, a character outside A–Z, a–z, 0–9, "+" and "/"
// (white space and line breaks included), "=" anywhere but as the one or two last characters,
// or unused bits that are not zero ("aGl=" for "aGk="). The empty text decodes to no bytes.
// Allocates once; O(n).
[[nodiscard]] std::optional<std::string> decode(std::string_view text);

}  // namespace quorel::base64
