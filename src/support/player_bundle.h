#pragma once
// Where the player bundle lives next to an installed program. Both programs (the launcher
// and the previewer) find the one bundle this way, so this file depends on nothing but
// the standard library and is linked into each of them on its own.
//
// In the build tree the bundle is <build>/player beside the executables; installed, it is
// <prefix>/share/vexaro-desktop/player with the executables in <prefix>/bin (also the
// per-user layout the updater unpacks).
#include <optional>
#include <string>
#include <vector>

namespace vexaro {

// The running program's executable (from /proc/self/exe); none when it cannot be read.
std::optional<std::string> running_executable_path();

// The directories that may hold the bundle as "player", for an executable at
// `executable_path`: its own directory, then ../share/vexaro-desktop, both lexically
// normalised. None for an empty or relative path.
std::vector<std::string> player_resource_directories(const std::string& executable_path);

}  // namespace vexaro
