#pragma once
// The product logo shown on the sign-in pages: sign_in_logo.png beside this file, a PNG
// image of 264 by 114 pixels, linked into the program at build time (cmake/embed.cmake).
#include <cstdint>
#include <span>

namespace vexaro::auth {

std::span<const std::uint8_t> sign_in_logo_png();

}  // namespace vexaro::auth
