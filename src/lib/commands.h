#pragma once
// The command table of the whole program: every module's commands, registered by the
// module that owns them.
#include <string>

#include "framework/app.h"
#include "framework/commands.h"

namespace vexaro::lib {

// Every command of the modules built so far, each registered by its owner.
fw::CommandTable build_command_table();

// Shared operation: hands `url` to the system opener. Fails with
// "Could not open <url>: <opener error>".
Result<void> open_in_browser(fw::App& app, const std::string& url);

}  // namespace vexaro::lib
