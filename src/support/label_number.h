#pragma once
// The numbers inside labels and ids the program makes itself ("tab-7", "tab-select-3",
// "tab-menu-close-7"): read back strictly.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vexaro {

// An unsigned 32-bit decimal number with an optional leading "+", nothing else: no sign
// but "+", no white space, no value above 4294967295.
std::optional<std::uint32_t> parse_label_number(std::string_view text);

}  // namespace vexaro
