#pragma once
// Page-side code built into the previewer from its own source file.
#include <string_view>

namespace vexaro::quicklook {

// The console bridge (console_bridge.js): the page's console output and uncaught errors
// become "log" messages of the "quicklook" handler, each cut to 2000 characters.
std::string_view console_bridge_script();

// The application's icon (config/window-icon-32.rgba): 32 x 32 pixels, RGBA, 8 bits per
// channel, rows without padding.
inline constexpr int kWindowIconSize = 32;
std::string_view window_icon_rgba();

}  // namespace vexaro::quicklook
