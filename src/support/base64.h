#pragma once
// Base64 in the two forms the launcher meets: the URL-safe alphabet without "=" fill
// (PKCE values, random tokens, ID-token payloads) and the standard alphabet with fill
// (data URLs, signatures and keys).
#include <optional>
#include <string>
#include <string_view>

namespace vexaro {

// Standard alphabet ("+" and "/"), "=" fill to a multiple of four characters.
std::string base64_encode(std::string_view bytes);

// URL-safe alphabet ("-" and "_"), no fill.
std::string base64url_encode(std::string_view bytes);

// Strict reading of unpadded URL-safe Base64: none when the text holds "=" or any other
// character outside the alphabet, has a length that leaves a single character in its
// last group, or ends in a character whose unused low bits are not zero.
std::optional<std::string> base64url_decode(std::string_view text);

// Strict reading of standard Base64 with "=" fill: none unless the length is a multiple
// of four, fill appears only as the last one or two characters, every other character is
// in the alphabet, and the unused low bits of the last character are zero.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vexaro
