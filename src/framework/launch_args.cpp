/*
 * Splits the command line into a full copy and the arguments left once the program path and
 * automation flag are out.
 */
#include "framework/launch_args.h"

namespace vexaro::fw {

LaunchArgs read_launch_args(int argc, const char* const* argv) {
  LaunchArgs out;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i] ? argv[i] : "";
    out.argv.push_back(a);
    if (i == 0) continue;
    if (a == kAutomationFlag) {
      out.automation = true;
      continue;
    }
    out.args.push_back(std::move(a));
  }
  return out;
}

}  // namespace vexaro::fw
