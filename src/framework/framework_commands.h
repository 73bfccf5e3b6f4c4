#pragma once
// The framework's own page commands ("plugin:<family>|<command>"): events, window
// queries and actions, application identity, the system opener and restart. The
// updater's commands are registered in the command table (framework/updater/commands.h).
#include "framework/invoke.h"

namespace vexaro::fw {

class App;

// Answers the call and returns true, or returns false for a command the framework does
// not implement here (the application's command handler is asked next).
bool handle_framework_command(App& app, Invoke& call, const std::string& window_label);

// Whether handle_framework_command answers `command`.
bool is_framework_command(const std::string& command);

}  // namespace vexaro::fw
