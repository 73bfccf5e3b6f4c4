#pragma once
// Which local files the launcher can preview, and the paths waiting to be previewed.
#include <array>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

namespace vexaro::preview {

// Lower case, in the order of the Open File filter and of preview_extensions.
inline constexpr std::array<std::string_view, 17> PREVIEW_EXTENSIONS = {
    "glb", "gltf", "obj", "ply", "splat", "spz", "sog", "ksplat", "jpg",
    "jpeg", "png", "webp", "hdr", "exr", "mp4", "webm", "mov"};

// True when the last path component has an extension (text after its last ".", not a
// leading-dot-only name) that matches PREVIEW_EXTENSIONS ignoring ASCII case.
bool is_previewable(const std::filesystem::path& path);

// The shared state of previews. Only the start-up queue lives here for now.
class PreviewState {
 public:
  // Appends paths to the start-up queue, in order.
  void queue_pending_previews(const std::vector<std::filesystem::path>& paths);
  // Takes the whole queue, leaving it empty.
  std::vector<std::filesystem::path> take_pending();

 private:
  std::mutex pending_mutex_;
  std::vector<std::filesystem::path> pending_;
};

// The launch arguments (program path already skipped) that name existing regular files
// (symbolic links followed) with a previewable extension, in order. Relative paths are
// taken in `cwd`. Arguments that are not valid UTF-8 are never previewable paths.
std::vector<std::filesystem::path> previewable_paths(const std::vector<std::string>& args,
                                                     const std::filesystem::path& cwd);

}  // namespace vexaro::preview
