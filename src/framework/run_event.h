#pragma once
// Events of the running application that the program may act on.
#include <string>
#include <vector>

namespace vexaro::fw {

struct RunEvent {
  enum class Kind { Ready, Opened, ExitRequested, Exit };
  Kind kind = Kind::Ready;
  std::vector<std::string> urls;  // Opened: the URLs the desktop asked the program to open
};

}  // namespace vexaro::fw
