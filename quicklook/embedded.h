#pragma once
// Page-side code built into the previewer from its own source file.
#include <string_view>

namespace vexaro::quicklook {

// The console bridge (console_bridge.js): the page's console output and uncaught errors
// become "log" messages of the "quicklook" handler, each cut to 2000 characters.
std::string_view console_bridge_script();

}  // namespace vexaro::quicklook
