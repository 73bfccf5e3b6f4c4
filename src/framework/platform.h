#pragma once
// What the desktop offers the program. One real backend (gtk/), fakes in tests.
//
// The thread contract of fw::Window holds here too: every public operation may be called
// from any thread and hops to the main thread once (commands are posted, queries wait),
// where the backend's *_impl method runs.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/keyring.h"
#include "framework/menu.h"
#include "framework/webviews.h"
#include "framework/window.h"
#include "support/result.h"

namespace vexaro::fw {

class Platform : public WebviewHost {
 public:
  ~Platform() override;

  // The window with this label, or null when it does not exist (or is gone).
  std::shared_ptr<Window> window(const std::string& label) const;

  // Applies the dark or light theme to the whole application.
  void set_dark_theme(bool dark);

  // Hands a URL to the desktop's default handler for it (never a shell). Callers go
  // through fw::open_with_system, which admits only the opener's schemes.
  Result<void> launch_default_for_uri(const std::string& url);

  // Hands a URL that a page of the webview `label` asked for, under a user gesture, to the
  // desktop's default handler, when the user's real press allows it (framework/opener_gate.h):
  // one press hands over at most one URL, and input that reached a frame hands over
  // nothing. Returns at once; the outcome is decided on the main thread and a failure to
  // open is logged. Callers go through fw::open_for_page, which admits only the opener's
  // schemes.
  void hand_over_from_page(const std::string& label, const std::string& url);

  // Runs `script` in the top frame of the webview with this label (no result).
  void evaluate_script(const std::string& webview_label, const std::string& script);

  // Ends the event loop; the program exits with `code`.
  void exit(int code);
  // Re-executes the program after releasing the single-instance socket.
  void restart();

  // Menus. Every choice (menu bar, popups, accelerators) goes to the handler given with
  // the menu bar, on the main thread.
  Result<void> set_app_menu(const std::string& window_label, const std::vector<MenuItem>& bar,
                            std::function<void(const std::string& id)> on_menu_event);
  // Pops a menu up at a logical position of the window's own page.
  Result<void> popup_menu(const std::string& window_label, const std::vector<MenuItem>& items, double x, double y);
  // The system's file picker. `on_result` runs once, on one of the application's threads,
  // with the picked URIs in order, or none when the user cancelled (or the loop ended).
  void show_open_files_dialog(const std::string& window_label, OpenFilesDialogSpec spec,
                              std::function<void(std::optional<std::vector<std::string>>)> on_result);

  // The window's own page: its current URL, a reload.
  std::optional<std::string> page_url(const std::string& webview_label);
  void reload_page(const std::string& webview_label);
  // Whether WebKit knows a feature of this name (its settings' feature list).
  bool has_webkit_feature(const std::string& name);

  // The desktop's keyring (blocking calls: workers only).
  std::shared_ptr<Keyring> keyring() const { return keyring_; }

 protected:
  explicit Platform(std::shared_ptr<Keyring> keyring) : keyring_(std::move(keyring)) {}

  virtual void set_dark_theme_impl(bool dark) = 0;
  virtual Result<void> launch_default_for_uri_impl(const std::string& url) = 0;
  virtual void hand_over_from_page_impl(const std::string& label, const std::string& url) = 0;
  virtual void evaluate_script_impl(const std::string& webview_label, const std::string& script) = 0;
  virtual void exit_impl(int code) = 0;
  virtual void restart_impl() = 0;
  virtual Result<void> set_app_menu_impl(const std::string& window_label, const std::vector<MenuItem>& bar,
                                         std::function<void(const std::string& id)> on_menu_event) = 0;
  virtual Result<void> popup_menu_impl(const std::string& window_label, const std::vector<MenuItem>& items, double x,
                                       double y) = 0;
  // `on_result` may be called on the main thread, once; the platform routes it.
  virtual void show_open_files_dialog_impl(const std::string& window_label, const OpenFilesDialogSpec& spec,
                                           std::function<void(std::optional<std::vector<std::string>>)> on_result) = 0;
  virtual std::optional<std::string> page_url_impl(const std::string& webview_label) = 0;
  virtual void reload_page_impl(const std::string& webview_label) = 0;
  virtual bool has_webkit_feature_impl(const std::string& name) = 0;

  // The registry of windows, kept by the backend (any thread).
  void add_window(std::shared_ptr<Window> window);
  // Forgets the window and hands back the registry's reference.
  std::shared_ptr<Window> remove_window(const std::string& label);

 private:
  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<Window>> windows_;
  std::shared_ptr<Keyring> keyring_;
};

}  // namespace vexaro::fw
