/*
 * Decodes percent escapes in one pass, with a single loop behind both public functions; they
 * differ only in what a stray "%" does.
 */
#include "support/percent.h"

namespace vexaro {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes `text`; with `strict`, none at the first "%" that does not begin an escape.
std::optional<std::string> decode(std::string_view text, bool strict) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text, so a final "%4" is no escape; "%41" gives 4 * 16 + 1 =
    // 65, "A".
    const int high = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      if (strict) return std::nullopt;
      out += '%';
      continue;
    }
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace

// Without `strict`, decode returns a text on every path.
std::string percent_decode(std::string_view text) { return *decode(text, false); }

std::optional<std::string> percent_decode_strict(std::string_view text) { return decode(text, true); }

}  // namespace vexaro
