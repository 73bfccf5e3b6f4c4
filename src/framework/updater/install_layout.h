#pragma once
// The per-user install the updater replaces:
//
//   <root>/versions/<version>/bin/vexaro-desktop   one directory per installed version
//   <root>/current -> versions/<version>           the version that starts
//
// (<root> is ~/.local/opt/vexaro-desktop for an install made by the release tarball.)
// A new version is unpacked beside the others under a temporary name, written to disk,
// renamed to its version, and only then does `current` change, by renaming a new link
// over it: at every moment `current` names a whole version, and a failure at any step
// leaves the version that ran before in place and current.
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/updater/package_archive.h"
#include "support/result.h"

namespace vexaro::fw::updater {

struct InstallLayout {
  std::filesystem::path root;
  std::filesystem::path program;  // the executable inside a version ("bin/vexaro-desktop")
};

// The per-user install that the program at `executable` (a path without symbolic links)
// runs from. Fails, saying why, for a program that is not in such a layout or whose
// layout this user cannot change (a system-wide install).
Result<InstallLayout> find_install_layout(const std::filesystem::path& executable);

// Unpacks `package` as version `version` and makes it current. Returns the new version's
// executable. Refuses a version older than the one `current` names (current never moves
// back), and first removes what an install cut short by a crash left behind.
Result<std::filesystem::path> install_version(const InstallLayout& layout, const std::string& version,
                                              std::string_view package, const ExtractLimits& limits = {});

}  // namespace vexaro::fw::updater
