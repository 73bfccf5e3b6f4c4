#pragma once
// The program's log: one line on standard error beginning "[vexaro-desktop] ".
// Only the page-loaded line goes to standard output.
#include <string_view>

namespace vexaro {

inline constexpr std::string_view kLogPrefix = "[vexaro-desktop] ";

void log_line(std::string_view text);
void log_stdout_line(std::string_view text);

}  // namespace vexaro
