/*
 * Decides which paths can be previewed, keeps the tabs' files and the start-up queue, and locates
 * the player bundle. A launch argument goes through launch_file, which joins a relative path to
 * `cwd`, then preview_refusal, which asks the file system, and last is_previewable, which looks
 * only at the name. PreviewState guards its tab map and its queue with separate mutexes, so work
 * on one does not wait for the other.
 */
#include "preview/previewable.h"

#include <system_error>
#include <utility>

#include "build_settings.h"
#include "support/player_bundle.h"
#include "support/unicode.h"
#include "support/url.h"

#include <cstdlib>

namespace vexaro::preview {

bool is_previewable(const std::filesystem::path& path) {
  if (has_nul(path.native())) return false;
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  // A dot at position 0 is a hidden file's name, so ".glb" is refused, while "scene.v2.GLB" goes
  // on with "GLB" and is matched as "glb".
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
  // The path is copied out under the lock, so the caller's copy outlives a later forget or
  // replacement.
  return it->second;
}

bool is_player_bundle(const std::filesystem::path& dir) {
  std::error_code ec;
  // With the error_code overload, a missing or unreadable directory gives false instead of
  // throwing.
  return std::filesystem::is_regular_file(dir / "index.html", ec);
}

std::optional<std::filesystem::path> find_player_bundle_in(const PlayerBundleCandidates& where) {
  // An environment value that is not a bundle does not end the search; the later places are still
  // tried.
  if (where.environment && is_player_bundle(*where.environment)) return *where.environment;
  if (where.executable)
    for (const auto& dir : player_resource_directories(*where.executable))
      if (const auto bundle = std::filesystem::path(dir) / "player"; is_player_bundle(bundle)) return bundle;
  // An empty path would otherwise test "index.html" in the current directory.
  if (!where.development.empty() && is_player_bundle(where.development)) return where.development;
  return std::nullopt;
}

std::optional<std::filesystem::path> find_player_bundle() {
  PlayerBundleCandidates where;
  if (const char* env = std::getenv("VEXARO_PLAYER_BUNDLE"); env && *env) where.environment = std::filesystem::path(env);
  where.executable = running_executable_path();
  where.development = std::filesystem::path(build::kDevPlayerBundle);
  return find_player_bundle_in(where);
}

std::string preview_file_name(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || !is_valid_utf8(name)) return "file";
  return name;
}

void PreviewState::queue_pending_previews(const std::vector<std::filesystem::path>& paths) {
  if (paths.empty()) return;
  std::lock_guard lock(pending_mutex_);
  pending_.insert(pending_.end(), paths.begin(), paths.end());
}

std::vector<std::filesystem::path> PreviewState::take_pending() {
  std::lock_guard lock(pending_mutex_);
  // Swapped out under the lock, so a path queued meanwhile is either in this batch or left for the
  // next.
  return std::exchange(pending_, {});
}

std::optional<std::string> preview_refusal(const std::filesystem::path& path) {
  // A NUL would end the path early for the system, which would then look at another file.
  if (has_nul(path.native())) return "there is no such file";
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Tested before the general `ec` case so a missing file gets the fixed wording. The
  // not_a_directory case covers a path such as "a.glb/b.glb" where "a.glb" is a file.
  if (status.type() == std::filesystem::file_type::not_found || ec == std::errc::no_such_file_or_directory ||
      ec == std::errc::not_a_directory)
    return "there is no such file";
  if (ec) return ec.message();
  if (status.type() == std::filesystem::file_type::directory) return "it is a directory";
  if (status.type() != std::filesystem::file_type::regular) return "it is not a regular file";
  // Checked last, so a directory named "x.glb" is refused as a directory and a missing "notes.txt"
  // as missing, not for its format.
  if (!is_previewable(path)) return "it is not a format Vexaro can preview";
  return std::nullopt;
}

LaunchFile launch_file(const std::string& arg, const std::filesystem::path& cwd) {
  // Without this check an empty argument would join to `cwd` itself and be refused as a directory.
  if (arg.empty()) return {std::nullopt, "it names no file"};
  if (!is_valid_utf8(arg) || has_nul(arg)) return {std::nullopt, "its name is not valid text"};
  std::filesystem::path p(arg);
  if (p.is_relative()) p = cwd / p;
  if (auto refusal = preview_refusal(p)) return {std::nullopt, std::move(*refusal)};
  return {std::move(p), {}};
}

std::vector<std::filesystem::path> previewable_paths(const std::vector<std::string>& args,
                                                     const std::filesystem::path& cwd) {
  std::vector<std::filesystem::path> out;
  for (const auto& arg : args)
    if (auto file = launch_file(arg, cwd); file.path) out.push_back(std::move(*file.path));
  return out;
}

}  // namespace vexaro::preview
