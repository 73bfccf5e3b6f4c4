/*
 * Reads a whole text as a decimal std::uint32_t, or gives nothing.
 */
#include "support/label_number.h"

#include <charconv>

namespace vexaro {

std::optional<std::uint32_t> parse_label_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars reports overflow in ec, so 4294967296 is refused rather than wrapped to 0.
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace vexaro
