#pragma once
#include <span>

namespace vexaro::auth {

// The product logo as a PNG image of 264 by 114 pixels.
std::span<const unsigned char> sign_in_logo_png();

}  // namespace vexaro::auth
