#pragma once
// The saved light or dark theme, "theme.txt" in the application-data directory.
#include <filesystem>
#include <optional>
#include <string>

#include "framework/app.h"
#include "support/result.h"

namespace vexaro::lib {

// The path of theme.txt, or none when the application-data directory cannot be resolved.
std::optional<std::filesystem::path> theme_file_path();

// The reading rule: dark only when the whole file, trimmed of Unicode white space, is
// exactly "dark"; a missing, unreadable or non-UTF-8 file (or no path) is light.
bool read_theme_is_dark(const std::optional<std::filesystem::path>& path);

// The set_app_theme command: saves "dark" or "light" (no line end) when there is a
// path, then applies it. A failed write leaves the current theme and returns the error.
Result<void> set_app_theme(fw::App& app, const std::string& theme, const std::optional<std::filesystem::path>& path);

}  // namespace vexaro::lib
