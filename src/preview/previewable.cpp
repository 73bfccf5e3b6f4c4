#include "preview/previewable.h"

#include <system_error>
#include <utility>

#include "build_settings.h"
#include "framework/json.h"
#include "support/unicode.h"
#include "support/url.h"

#include <cstdlib>

namespace vexaro::preview {

bool is_previewable(const std::filesystem::path& path) {
  if (has_nul(path.native())) return false;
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

void PreviewState::register_previewed_file(const std::string& label, const std::filesystem::path& path) {
  std::lock_guard lock(files_mutex_);
  files_[label] = path;
}

void PreviewState::forget_previewed_file(const std::string& label) {
  std::lock_guard lock(files_mutex_);
  files_.erase(label);
}

std::optional<std::filesystem::path> PreviewState::previewed_file(const std::string& label) {
  std::lock_guard lock(files_mutex_);
  auto it = files_.find(label);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

namespace {

bool is_player_bundle(const std::filesystem::path& dir) {
  std::error_code ec;
  return std::filesystem::is_regular_file(dir / "index.html", ec);
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

}  // namespace

std::optional<std::filesystem::path> find_player_bundle() {
  if (const char* env = std::getenv("VEXARO_PLAYER_BUNDLE"); env && *env)
    if (is_player_bundle(env)) return std::filesystem::path(env);
  if (auto exe = executable_path(); exe && exe->has_parent_path() && exe->parent_path().has_parent_path()) {
    const auto installed = exe->parent_path().parent_path() / "lib" / "vexaro-quicklook" / "player";
    if (is_player_bundle(installed)) return installed;
  }
  if (std::string_view dev = build::kDevPlayerBundle; !dev.empty() && is_player_bundle(dev))
    return std::filesystem::path(dev);
  return std::nullopt;
}

std::string preview_file_name(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || !is_valid_utf8(name)) return "file";
  return name;
}

std::string build_quicklook_script(const std::filesystem::path& path) {
  const std::string name = preview_file_name(path);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  json info = json::object();
  info["fileName"] = name;
  info["filePath"] = to_valid_utf8(path.native());
  info["fileSize"] = ec ? 0 : static_cast<std::uint64_t>(size);
  const std::string encoded = "/__previewed__/" + percent_encode(name, PercentEncodeSet::Unreserved);
  return "window.__VEXARO_QUICKLOOK__ = Object.assign(" + info.dump() + ", { fileUrl: new URL(" + json(encoded).dump() +
         ", location.href).href });";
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
    if (arg.empty() || !is_valid_utf8(arg) || has_nul(arg)) continue;
    std::filesystem::path p(arg);
    if (p.is_relative()) p = cwd / p;
    if (has_nul(p.native())) continue;  // a later launch's directory holding one
    std::error_code ec;
    if (!std::filesystem::is_regular_file(p, ec) || ec) continue;
    if (!is_previewable(p)) continue;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace vexaro::preview
