#include "preview/previewable.h"

#include <system_error>
#include <utility>

#include "support/unicode.h"

namespace vexaro::preview {

bool is_previewable(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return false;
  std::string ext = name.substr(dot + 1);
  if (ext.empty() || !is_valid_utf8(ext)) return false;
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (auto known : PREVIEW_EXTENSIONS)
    if (ext == known) return true;
  return false;
}

void PreviewState::queue_pending_previews(const std::vector<std::filesystem::path>& paths) {
  if (paths.empty()) return;
  std::lock_guard lock(pending_mutex_);
  pending_.insert(pending_.end(), paths.begin(), paths.end());
}

std::vector<std::filesystem::path> PreviewState::take_pending() {
  std::lock_guard lock(pending_mutex_);
  return std::exchange(pending_, {});
}

std::vector<std::filesystem::path> previewable_paths(const std::vector<std::string>& args,
                                                     const std::filesystem::path& cwd) {
  std::vector<std::filesystem::path> out;
  for (const auto& arg : args) {
    if (arg.empty() || !is_valid_utf8(arg)) continue;
    std::filesystem::path p(arg);
    if (p.is_relative()) p = cwd / p;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(p, ec) || ec) continue;
    if (!is_previewable(p)) continue;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace vexaro::preview
