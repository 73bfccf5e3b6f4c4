/*
 * Reads the running program's path from /proc and derives the bundle's possible parent directories
 * from it by text alone, without checking that they exist.
 */
#include "support/player_bundle.h"

#include <filesystem>
#include <system_error>

namespace vexaro {
namespace {

// Normalising can leave a slash at the end; it is dropped, except for the root "/".
std::string normal(const std::filesystem::path& path) {
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::optional<std::string> running_executable_path() {
  std::error_code ec;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path.string();
}

std::vector<std::string> player_resource_directories(const std::string& executable_path) {
  if (executable_path.empty() || executable_path.front() != '/') return {};
  const std::filesystem::path exe = std::filesystem::path(executable_path).lexically_normal();
  const std::filesystem::path dir = exe.parent_path();
  // /opt/app/bin/tool gives /opt/app/bin and /opt/app/share/vexaro-desktop.
  return {normal(dir), normal(dir / ".." / "share" / "vexaro-desktop")};
}

}  // namespace vexaro
