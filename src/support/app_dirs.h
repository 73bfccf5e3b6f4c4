#pragma once
// Per-user directories named after the application identifier.
#include <filesystem>
#include <optional>
#include <string_view>

namespace vexaro {

inline constexpr std::string_view kAppIdentifier = "com.vexaro.desktop";

// $XDG_DATA_HOME/com.vexaro.desktop (default ~/.local/share/...); none when no home is known.
std::optional<std::filesystem::path> app_data_dir();
// $XDG_CACHE_HOME/com.vexaro.desktop (default ~/.cache/...).
std::optional<std::filesystem::path> app_cache_dir();
// $XDG_RUNTIME_DIR, when set to an absolute path.
std::optional<std::filesystem::path> runtime_dir();

}  // namespace vexaro
