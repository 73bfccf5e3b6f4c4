#pragma once
// Which local files the launcher can preview, and the paths waiting to be previewed.
#include <array>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexaro::preview {

// Lower case, in the order of the Open File filter and of preview_extensions.
inline constexpr std::array<std::string_view, 17> PREVIEW_EXTENSIONS = {
    "glb", "gltf", "obj", "ply", "splat", "spz", "sog", "ksplat", "jpg",
    "jpeg", "png", "webp", "hdr", "exr", "mp4", "webm", "mov"};

// True when the last path component has an extension (text after its last ".", not a
// leading-dot-only name) that matches PREVIEW_EXTENSIONS ignoring ASCII case. Never for
// a path holding a NUL byte.
bool is_previewable(const std::filesystem::path& path);

// The shared state of previews: the file each preview tab shows, by webview label, and
// the paths waiting to be previewed once start-up has finished.
class PreviewState {
 public:
  // Records the file a preview tab shows, replacing an earlier one of the same label.
  void register_previewed_file(const std::string& label, const std::filesystem::path& path);
  void forget_previewed_file(const std::string& label);
  std::optional<std::filesystem::path> previewed_file(const std::string& label);

  // Appends paths to the start-up queue, in order.
  void queue_pending_previews(const std::vector<std::filesystem::path>& paths);
  // Takes the whole queue, leaving it empty.
  std::vector<std::filesystem::path> take_pending();

 private:
  std::mutex files_mutex_;
  std::map<std::string, std::filesystem::path> files_;
  std::mutex pending_mutex_;
  std::vector<std::filesystem::path> pending_;
};

// A directory counts as the player bundle when its index.html is a regular file (a link
// to one counts).
bool is_player_bundle(const std::filesystem::path& dir);

// The places the bundle is looked for, in order.
struct PlayerBundleCandidates {
  std::optional<std::filesystem::path> environment;  // $VEXARO_PLAYER_BUNDLE
  std::optional<std::string> executable;             // the running program (bundle beside it or under ../share)
  std::filesystem::path development;                 // this build's own bundle; empty for none
};
std::optional<std::filesystem::path> find_player_bundle_in(const PlayerBundleCandidates& where);

// Where the player web application is: $VEXARO_PLAYER_BUNDLE, then the bundle installed
// with the program (player/ beside the executable, then ../share/vexaro-desktop/player),
// then the development location of this build. Looked up again on every call.
std::optional<std::filesystem::path> find_player_bundle();

// The document-start script that tells the player page which file it shows: the fixed
// script web/scripts/preview_info.ts with the file's description (fileName, filePath,
// fileSize) and its address as arguments. `file_url`, when given, is the file's absolute
// address elsewhere (the media origin); otherwise the page resolves
// "/__previewed__/<name>" against its own address.
std::string build_quicklook_script(const std::filesystem::path& path,
                                   const std::optional<std::string>& file_url = std::nullopt);

// The file name as the player page sees it: "file" when there is none or it is not UTF-8.
std::string preview_file_name(const std::filesystem::path& path);

// Why `path` does not open as a preview, in words for the person who gave it ("there is
// no such file", "it is a directory", "it is not a regular file", "it is not a format
// Vexaro can preview", or the system's reason); none when it is an existing regular file
// (symbolic links followed) with a previewable extension.
std::optional<std::string> preview_refusal(const std::filesystem::path& path);

// One launch argument taken as a file: the file when it opens as a preview, else why not.
struct LaunchFile {
  std::optional<std::filesystem::path> path;
  std::string refusal;
};
// A relative argument is taken in `cwd`. An empty argument names no file; one that is not
// valid UTF-8 or holds a NUL byte is never a previewable path.
LaunchFile launch_file(const std::string& arg, const std::filesystem::path& cwd);

// The launch arguments (program path already skipped) that open as previews
// (launch_file), in order.
std::vector<std::filesystem::path> previewable_paths(const std::vector<std::string>& args,
                                                     const std::filesystem::path& cwd);

}  // namespace vexaro::preview
