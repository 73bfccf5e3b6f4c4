#pragma once
// The GTK 3 + WebKitGTK backend of the platform. Its *_impl methods run on the main
// thread only (the portable layer hops there); they are defined next to the concept
// they belong to: webview.cpp (webviews), menus.cpp, dialogs.cpp, opener.cpp.
#include <gtk/gtk.h>
#include <sys/types.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/opener_gate.h"
#include "framework/platform.h"
#include "support/gobject_ptr.h"

namespace vexaro::fw::gtk {

class MainWindow;

// One webview known to the backend: its label, the window holding it, and the key its
// bridge sends with every call.
struct WebviewRecord {
  std::string label;
  std::string window_label;
  std::string key;
  WebKitWebView* view = nullptr;  // owned by its widget tree
};

class GtkPlatform : public Platform {
 public:
  GtkPlatform();
  ~GtkPlatform() override;

  // Hands a menu choice (or a key the window took) to the menu handler; true when one
  // is installed. Main thread.
  bool menu_event(const std::string& id);

  void attach(App* app) { app_ = app; }
  App* app() const { return app_; }
  // Takes the shared web context and follows the downloads of its webviews.
  void set_web_context(WebKitWebContext* context);
  WebKitWebContext* web_context() const { return context_.get(); }
  // Lets the context go (the end of a run).
  void release_web_context() { context_.reset(); }
  void set_restart_hook(std::function<void()> hook) { restart_hook_ = std::move(hook); }
  // Started with --automation: tab webviews are created controlled by automation too, so a
  // test's WebDriver session can switch to them.
  void set_automation(bool on) { automation_ = on; }

  // The webviews' records (any thread).
  void add_webview(std::shared_ptr<WebviewRecord> record);
  void forget_webview(const std::string& label);
  std::shared_ptr<WebviewRecord> webview(const std::string& label);
  std::shared_ptr<WebviewRecord> webview_for(WebKitWebView* view);

  // The main window with this label, or null.
  std::shared_ptr<MainWindow> main_window(const std::string& label);
  void add_main_window(std::shared_ptr<MainWindow> window);
  // Forgets the window; the last reference goes after the current callback.
  void forget_main_window(const std::string& label);
  // Forgets a closed child webview; its object goes after the current callback.
  void forget_child(const std::string& label);

  int exit_code() const { return exit_code_; }

  // The users' presses and what pages report of them, for hand-overs to the opener
  // (framework/opener_gate.h). Main thread.
  OpenerGate& opener_gate() { return opener_gate_; }
  // A page's request has had its round trip: the URL goes to the opener when the gate
  // honours the press it claimed.
  void settle_hand_over(OpenerGate::Turn turn, const std::string& url);
  // The program's own umask (the network process runs with a private one): what a
  // finished download's file is given back.
  void set_user_umask(mode_t mask) { user_umask_ = mask; }
  mode_t user_umask() const { return user_umask_; }

 protected:
  void wake_main_impl() override;
  void start_timer_impl(std::uint64_t id, std::chrono::milliseconds delay) override;

  void set_dark_theme_impl(bool dark) override;
  Result<void> launch_default_for_uri_impl(const std::string& url) override;
  void hand_over_from_page_impl(const std::string& label, const std::string& url) override;
  void evaluate_script_impl(const std::string& webview_label, const std::string& script) override;
  void exit_impl(int code) override;
  void restart_impl() override;
  Result<void> set_app_menu_impl(const std::string& window_label, const std::vector<MenuItem>& bar,
                                 std::function<void(const std::string& id)> on_menu_event) override;
  Result<void> popup_menu_impl(const std::string& window_label, const std::vector<MenuItem>& items, double x,
                               double y) override;
  void show_open_files_dialog_impl(const std::string& window_label, const OpenFilesDialogSpec& spec,
                                   std::function<void(std::optional<std::vector<std::string>>)> on_result) override;
  std::optional<std::string> page_url_impl(const std::string& webview_label) override;
  void reload_page_impl(const std::string& webview_label) override;
  bool has_webkit_feature_impl(const std::string& name) override;
  Result<void> create_child_webview_impl(const std::string& window_label, ChildWebviewSpec spec) override;
  void focus_window_page_impl(const std::string& window_label) override;
  void show_message_dialog_impl(const std::string& window_label, const MessageDialogSpec& spec,
                                std::function<void(bool)> answer) override;
  void reveal_file_impl(const std::string& path) override;

 private:
  App* app_ = nullptr;
  bool automation_ = false;
  GObjectPtr<WebKitWebContext> context_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<WebviewRecord>> webviews_;
  std::function<void()> restart_hook_;
  std::function<void(const std::string&)> menu_handler_;
  std::atomic<int> exit_code_{0};
  OpenerGate opener_gate_;
  std::atomic<mode_t> user_umask_{022};
};

}  // namespace vexaro::fw::gtk
