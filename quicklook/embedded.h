#pragma once
// Page-side code and the icon, built into the previewer from their source files.
#include <string_view>

namespace vexaro::quicklook {

// The console bridge (console_bridge.js): the page's console output and uncaught errors
// become "log" messages of the "quicklook" handler, each cut to 2000 characters.
std::string_view console_bridge_script();

// The launcher's description of a previewed file (web/scripts/preview_info.ts, as built
// for the launcher's preview tabs), filled in by preview_info_script
// (preview_controller.h).
std::string_view file_description_script();

// The application's icon (config/window-icon-32.rgba): 32 x 32 pixels, RGBA, 8 bits per
// channel, rows without padding.
inline constexpr int kWindowIconSize = 32;
std::string_view window_icon_rgba();

}  // namespace vexaro::quicklook
