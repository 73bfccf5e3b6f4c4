#pragma once
// What the desktop offers the program. One real backend (gtk/), fakes in tests.
#include <functional>
#include <optional>
#include <vector>
#include <memory>
#include <string>

#include "framework/menu.h"
#include "framework/webviews.h"
#include "framework/window.h"
#include "support/result.h"

namespace vexaro::fw {

class Platform : public WebviewHost {
 public:
  virtual ~Platform() = default;

  virtual bool is_main_thread() const = 0;
  // Runs `fn` on the main thread, after the current event has been handled.
  virtual void post_to_main(std::function<void()> fn) = 0;

  // The window with this label, or null when it does not exist (or is gone).
  virtual std::shared_ptr<Window> window(const std::string& label) = 0;

  // Applies the dark or light theme to the whole application.
  virtual void set_dark_theme(bool dark) = 0;

  // Hands a URL to the desktop's default handler for it (never a shell). Callers go
  // through fw::open_with_system, which admits only http, https, mailto and tel.
  virtual Result<void> launch_default_for_uri(const std::string& url) = 0;

  // Runs `script` in the top frame of the webview with this label (no result).
  virtual void evaluate_script(const std::string& webview_label, const std::string& script) = 0;

  // Ends the event loop; the program exits with `code`.
  virtual void exit(int code) = 0;
  // Re-executes the program after releasing the single-instance socket.
  virtual void restart() = 0;

  // Menus. Main thread only. Every choice (menu bar, popups, accelerators) goes to the
  // handler given with the menu bar, on the main thread.
  virtual Result<void> set_app_menu(const std::string& window_label, const std::vector<MenuItem>& bar,
                                    std::function<void(const std::string& id)> on_menu_event) = 0;
  // Pops a menu up at a logical position of the window's own page.
  virtual Result<void> popup_menu(const std::string& window_label, const std::vector<MenuItem>& items, double x,
                                  double y) = 0;
  // The system's file picker (main thread). `on_result` runs on a thread of its own with
  // the picked URIs in order, or none when the user cancelled.
  virtual void show_open_files_dialog(const std::string& window_label, OpenFilesDialogSpec spec,
                                      std::function<void(std::optional<std::vector<std::string>>)> on_result) = 0;

  // The window's own page: its current URL, a reload, a paste into it.
  virtual std::optional<std::string> page_url(const std::string& webview_label) = 0;
  virtual void reload_page(const std::string& webview_label) = 0;
  virtual void paste_into(const std::string& webview_label) = 0;
  // Whether WebKit knows a feature of this name (its settings' feature list).
  virtual bool has_webkit_feature(const std::string& name) = 0;
};

}  // namespace vexaro::fw
