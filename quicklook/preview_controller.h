#pragma once
// The previewer's controller: checks the file and the player bundle, has the window
// build its webview and load the player page, and decides from the page's messages,
// the webview's events and a 10-second boot timer when the preview is shown or has
// failed. It knows nothing of GTK: the window is behind PreviewHost, so tests drive it
// with parsed messages and a fake timer.
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quicklook/paths.h"
#include "quicklook/trace.h"

namespace vexaro::quicklook {

// The extensions the previewer shows, compared after lower-casing.
inline constexpr std::array<std::string_view, 6> kSupportedExtensions = {"splat", "ply", "spz", "ksplat", "sog", "glb"};

inline constexpr std::chrono::milliseconds kBootTimeout{10000};

// Why a preview was not shown; the description is the text the user reads.
class QuickLookError {
 public:
  enum class Kind { UnsupportedFileType, PreviewFailed, MissingBundle };

  static QuickLookError unsupported_file_type(std::string extension);
  static QuickLookError preview_failed(std::string message);
  static QuickLookError missing_bundle();

  Kind kind() const { return kind_; }
  std::string description() const;

 private:
  QuickLookError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  std::string payload_;
};

// A message the page posted to the "quicklook" handler, once understood.
struct PageMessage {
  enum class Type { Booted, Ready, Error, Log };
  Type type;
  std::string level;    // Log only
  std::string message;  // Error and Log
};

// What the handler read from a posted dictionary: for each key present, its value when it
// is text and none when it is anything else.
using PostedFields = std::map<std::string, std::optional<std::string>, std::less<>>;

// The message a posted dictionary stands for; none when it is to be ignored (no text
// "type", or a type the previewer does not know).
std::optional<PageMessage> parse_page_message(const PostedFields& fields);

// The document-start script that describes the previewed file to the player page: the
// fixed `script` (the built web/scripts/preview_info.ts) with the file's fileName,
// filePath and fileSize, and its address on the previewer's scheme, as its JSON arguments;
// or with null for both when the path is not valid UTF-8.
std::string preview_info_script(std::string_view script, const std::string& file_path, std::uint64_t file_size);

// The directories that may hold the player bundle ("player" inside one of them), for an
// executable at `executable_path`: its own directory, then ../share/vexaro-desktop.
std::vector<std::string> resource_directories(const std::string& executable_path);

// What the window needs to show the player page.
struct PlayerPage {
  std::string bundle_root;     // the player bundle directory
  std::string previewed_file;  // absolute path of the file shown
  std::string info_script;     // first document-start script; the console bridge follows it
};

// A one-shot timer on the main loop; destroying it cancels it.
class BootTimer {
 public:
  virtual ~BootTimer() = default;
};

// The window side of the controller. Every call is on the main thread.
class PreviewHost {
 public:
  virtual ~PreviewHost() = default;
  // Builds the webview inside the window (scheme handler, the two document-start scripts,
  // the "quicklook" message handler) and starts loading the player page.
  virtual void load_player(const PlayerPage& page) = 0;
  virtual std::unique_ptr<BootTimer> start_timer(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
};

class PreviewController {
 public:
  // Called at most once: without an error the preview is to be shown.
  using Completion = std::function<void(const std::optional<QuickLookError>&)>;

  // `info_script` is the fixed text of the file's description (see preview_info_script).
  PreviewController(PreviewHost& host, Log& log, std::string_view info_script)
      : host_(host), log_(log), info_script_(info_script) {}
  PreviewController(const PreviewController&) = delete;
  PreviewController& operator=(const PreviewController&) = delete;

  // `file_path` is absolute. `resource_dirs` empty means the program cannot tell where it
  // was installed.
  void prepare_preview(const std::string& file_path, const std::vector<std::string>& resource_dirs,
                       Completion handler);

  void on_page_message(const PageMessage& message);
  void on_navigation_finished();
  void on_navigation_failed(std::string_view description);
  void on_provisional_navigation_failed(std::string_view description);
  void on_web_process_terminated();

 private:
  void finish(const std::optional<QuickLookError>& error);
  void on_boot_timeout();

  PreviewHost& host_;
  Log& log_;
  std::string_view info_script_;
  Completion completion_;
  std::unique_ptr<BootTimer> boot_timer_;
};

}  // namespace vexaro::quicklook
