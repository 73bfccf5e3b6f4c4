#pragma once
// The command table of the whole program, and the commands of start-up itself.
#include "framework/commands.h"

namespace vexaro::lib {

// Every command of the modules built so far, each registered by the module that owns it.
fw::CommandTable build_command_table();

// set_app_theme and open_in_browser.
void register_commands(fw::CommandTable& table);

}  // namespace vexaro::lib
