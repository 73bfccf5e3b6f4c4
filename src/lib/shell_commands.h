#pragma once
#include "framework/commands.h"

namespace vexaro::lib {

// set_app_theme, set_product_registry and open_in_browser.
void register_shell_commands(fw::CommandTable& table);

}  // namespace vexaro::lib
