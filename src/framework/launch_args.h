#pragma once
// The program's command line as the framework reads it.
#include <string>
#include <vector>

namespace vexaro::fw {

// WebKitWebDriver starts the program with this argument; only then is WebKit's
// automation allowed.
inline constexpr const char* kAutomationFlag = "--automation";

struct LaunchArgs {
  std::vector<std::string> argv;  // program path first, as given
  std::vector<std::string> args;  // without the program path and the automation flag
  bool automation = false;
};

// A missing argument (a null pointer) reads as empty text.
LaunchArgs read_launch_args(int argc, const char* const* argv);

}  // namespace vexaro::fw
