#pragma once
// Small Unicode helpers for text that comes from outside (files, pages, servers).
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace vexaro {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Replaces every ill-formed sequence with U+FFFD, as WHATWG's "UTF-8 decode" does.
std::string to_valid_utf8(std::string_view bytes);

// The one UTF-8 decoder: decodes the code point whose first byte is at `at` into
// `code_point` and returns its length in bytes (1 to 4), or 0 when the bytes there are not
// well-formed UTF-8 (overlong, surrogate, above U+10FFFF, cut short).
std::size_t decode_utf8(std::string_view bytes, std::size_t at, char32_t& code_point);

// Unicode's White_Space property.
bool is_unicode_white_space(char32_t c);

// The words of `text` in order, split at runs of Unicode White_Space, at most `max_words`
// of them (the text after the last one wanted is not looked at). A byte that does not
// start a well-formed UTF-8 sequence belongs to a word.
std::vector<std::string_view> split_unicode_white_space(
    std::string_view text, std::size_t max_words = std::numeric_limits<std::size_t>::max());

// How much of a text from outside an error message repeats.
inline constexpr std::size_t MAX_ECHOED_BYTES = 300;

// `text` as an error message repeats it: whole when it is at most MAX_ECHOED_BYTES long,
// else cut there (never inside a UTF-8 sequence) and ended with "…", so that a huge
// argument never comes back as a huge error.
std::string echoed(std::string_view text);

// Trims leading and trailing Unicode White_Space characters. The input must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace vexaro
