#pragma once
// Percent-decoding: the one decoder, for URLs, form data and request paths alike.
// Standard library only, so the previewer links it too.
#include <optional>
#include <string>
#include <string_view>

namespace vexaro {

// Decodes every "%" followed by two hex digits into that byte; any other "%" stays as it is.
// The result is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view text);

// The same, but none when a "%" is not followed by two hex digits.
std::optional<std::string> percent_decode_strict(std::string_view text);

}  // namespace vexaro
