#pragma once
// Small Unicode helpers for text that comes from outside (files, pages, servers).
#include <string>
#include <string_view>

namespace vexaro {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Replaces every ill-formed sequence with U+FFFD, as WHATWG's "UTF-8 decode" does.
std::string to_valid_utf8(std::string_view bytes);

// Trims leading and trailing Unicode White_Space characters. The input must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace vexaro
