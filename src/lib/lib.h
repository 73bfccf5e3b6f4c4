#pragma once
// Start-up of the program: it builds the application from the modules, wires them
// together, and hands the desktop's callbacks (setup, opened files, later launches, deep
// links) to the module that acts on each.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/run_event.h"

namespace vexaro::lib {

// Builds and runs the application; never returns. (Defined with the GTK backend.)
[[noreturn]] void run(int argc, char** argv);

// The setup step, run once on the main thread when the event loop is ready.
// `launch_args` are the program's arguments without the program path; `dark_theme` is
// what theme.txt selects, read before the event loop started on another thread (the
// main thread reads no file). The second form reads theme.txt itself first.
Result<void> setup(fw::App& app, const std::vector<std::string>& launch_args, bool dark_theme);
Result<void> setup(fw::App& app, const std::vector<std::string>& launch_args);

void on_run_event(fw::App& app, const fw::RunEvent& event);
void on_second_instance(fw::App& app, const std::vector<std::string>& argv, const std::string& cwd);
void on_deep_link(fw::App& app, const std::string& payload);
// Connects what the sign-in asks of the tabs (auth::TabsAccess): signing out closes the
// tabs, a finished sign-in brings the window forward. Run once, after the states exist.
void install_module_hooks(fw::App& app);

// Opens the files queued during start-up as preview tabs (run once, as a task).
void open_pending_previews(fw::App& app);

// A deep-link payload: the JSON text of an array of URL texts (white space around it
// allowed). None when it is anything else.
std::optional<std::vector<std::string>> parse_deep_link_payload(const std::string& payload);

}  // namespace vexaro::lib
