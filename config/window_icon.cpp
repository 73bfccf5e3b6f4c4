#include "config/window_icon.h"

// The pixels come from config/window-icon-32.rgba, linked in as read-only data.
asm(".section .rodata\n"
    ".balign 16\n"
    "vexaro_window_icon_rgba:\n"
    ".incbin \"" VEXARO_WINDOW_ICON_PATH "\"\n"
    "vexaro_window_icon_rgba_end:\n"
    ".previous\n");

extern "C" const std::uint8_t vexaro_window_icon_rgba[];
extern "C" const std::uint8_t vexaro_window_icon_rgba_end[];

namespace vexaro::config {

std::span<const std::uint8_t> window_icon_rgba() {
  return {vexaro_window_icon_rgba, static_cast<std::size_t>(vexaro_window_icon_rgba_end - vexaro_window_icon_rgba)};
}

}  // namespace vexaro::config
