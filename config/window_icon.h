#pragma once
// The application icon as raw pixels: 32 x 32, RGBA, 8 bits per channel, from
// config/window-icon-32.rgba, linked into the program at build time (cmake/embed.cmake).
#include <cstdint>
#include <span>

namespace vexaro::config {

inline constexpr std::uint32_t kWindowIconSize = 32;

// 4,096 bytes of constant data linked into the program; referenced, never copied.
std::span<const std::uint8_t> window_icon_rgba();

}  // namespace vexaro::config
