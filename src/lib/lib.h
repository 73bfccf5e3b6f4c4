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

namespace vexaro::fw {
class DeepLinks;
}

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
// Connects the modules: what the sign-in asks of the tabs (auth::TabsAccess: signing out
// closes the tabs, a finished sign-in brings the window forward), and the way launches
// reach the tabs (Arrivals). Run once, after the states exist.
void install_module_hooks(fw::App& app);

// Opens the files queued during start-up as preview tabs (run once, as a task).
void open_pending_previews(fw::App& app);

// A deep-link payload: the JSON text of an array of URL texts (white space around it
// allowed). None when it is anything else.
std::optional<std::vector<std::string>> parse_deep_link_payload(const std::string& payload);

// What a launch was given that will not open, one line each, in argument order:
// "<argument> was not opened: <why>". Arguments are taken as files (relative ones in
// `cwd`), but for the deep-link facility's URLs: file URLs name a file, the program's own
// links are not files and say nothing here.
std::vector<std::string> unopened_launch_arguments(const std::vector<std::string>& args,
                                                   const std::filesystem::path& cwd, const fw::DeepLinks& links);

}  // namespace vexaro::lib
