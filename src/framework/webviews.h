#pragma once
// Child webviews of a window (the tabs), as feature modules see them, and the native
// message dialog. Every handle method may be called from any thread: the backend runs
// the work on the main thread without waiting, except for queries.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/result.h"

namespace vexaro::fw {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

enum class ScriptFrames { TopOnly, AllFrames };

struct UserScript {
  std::string source;
  ScriptFrames frames = ScriptFrames::TopOnly;
};

enum class PageLoad { Started, Finished };

struct DownloadEvent {
  enum class Kind { Requested, Finished } kind = Kind::Requested;
  std::string url;
  std::optional<std::string> path;  // Finished: where the file was saved
  bool success = false;
};

// How a child webview is made and what it reports. Callbacks run on the main thread.
struct ChildWebviewSpec {
  std::string label;
  std::string url;
  Rect bounds;
  std::vector<UserScript> scripts;  // injected at document start, in this order
  bool clipboard_access = true;
  // WebKit features switched off for this webview (names of WebKit's feature list).
  std::vector<std::string> disabled_features;
  // Whether a page at this URL may read the clipboard without a paste confirmation.
  std::function<bool(const std::string& url)> allow_clipboard_read;

  std::function<void(const std::string& label, PageLoad, const std::string& url)> on_page_load;
  std::function<void(const std::string& label, const std::string& title)> on_title_changed;
  std::function<bool(const std::string& url)> on_navigation;  // true: allow
  std::function<void(const std::string& url)> on_new_window;  // the webview never opens a window itself
  std::function<void(const DownloadEvent&)> on_download;
};

class ChildWebview {
 public:
  virtual ~ChildWebview() = default;
  virtual const std::string& label() const = 0;
  virtual std::optional<std::string> url() = 0;  // the current URL, when it can be read
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  virtual void set_bounds(const Rect& bounds) = 0;
  virtual void navigate(const std::string& url) = 0;
  virtual void reload() = 0;
  virtual void evaluate(const std::string& script) = 0;
  virtual void set_muted(bool muted) = 0;
  virtual void close() = 0;  // destroys the webview
};

struct MessageDialogSpec {
  std::string title;
  std::string message;  // shown as plain text
  std::string confirm_label;
  std::string cancel_label;
};

// The extended platform: windows hold child webviews, and dialogs ask the user.
class WebviewHost {
 public:
  virtual ~WebviewHost() = default;
  // Creates a child webview of the window. Main thread only.
  virtual Result<void> create_child_webview(const std::string& window_label, ChildWebviewSpec spec) = 0;
  virtual std::shared_ptr<ChildWebview> child_webview(const std::string& label) = 0;
  // The child webviews of a window, in creation order.
  virtual std::vector<std::shared_ptr<ChildWebview>> child_webviews(const std::string& window_label) = 0;
  // Gives the keyboard focus to the window's own page.
  virtual void focus_window_page(const std::string& window_label) = 0;
  // Shows a modal message dialog over the window (main thread only). `on_answer` runs
  // once, on a thread of its own: true for the confirming button.
  virtual void show_message_dialog(const std::string& window_label, MessageDialogSpec spec,
                                   std::function<void(bool confirmed)> on_answer) = 0;
  // Shows the file in the file manager, selected (or its folder when that is not possible).
  virtual Result<void> reveal_file(const std::string& path) = 0;
};

}  // namespace vexaro::fw
