#pragma once
// The GTK 3 + WebKitGTK backend of the platform: main-thread dispatch, windows,
// webviews with their command bridge, the system opener and the theme.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <vector>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "framework/app.h"
#include "framework/platform.h"
#include "framework/gtk/gobject_ptr.h"

namespace vexaro::fw::gtk {

class MainWindow;
class GtkChildWebview;

// One webview known to the backend: its label, the window holding it, and the key its
// bridge sends with every call.
struct WebviewRecord {
  std::string label;
  std::string window_label;
  std::string key;
  WebKitWebView* view = nullptr;  // owned by its widget tree
};

struct WebviewOptions {
  std::string label;
  std::string window_label;
  bool controlled_by_automation = false;
  bool element_fullscreen = false;
  // Navigations of the main webview stay on the asset origin.
  bool confine_to_asset_origin = false;
};

class GtkPlatform : public Platform {
 public:
  GtkPlatform();
  ~GtkPlatform() override;

  // Platform
  bool is_main_thread() const override;
  void post_to_main(std::function<void()> fn) override;
  std::shared_ptr<Window> window(const std::string& label) override;
  void set_dark_theme(bool dark) override;
  Result<void> launch_default_for_uri(const std::string& url) override;
  void evaluate_script(const std::string& webview_label, const std::string& script) override;
  void exit(int code) override;
  void restart() override;

  // WebviewHost
  Result<void> create_child_webview(const std::string& window_label, ChildWebviewSpec spec) override;
  std::shared_ptr<ChildWebview> child_webview(const std::string& label) override;
  std::vector<std::shared_ptr<ChildWebview>> child_webviews(const std::string& window_label) override;
  void focus_window_page(const std::string& window_label) override;
  void show_message_dialog(const std::string& window_label, MessageDialogSpec spec,
                           std::function<void(bool)> on_answer) override;
  Result<void> reveal_file(const std::string& path) override;
  Result<void> set_app_menu(const std::string& window_label, const std::vector<MenuItem>& bar,
                            std::function<void(const std::string& id)> on_menu_event) override;
  Result<void> popup_menu(const std::string& window_label, const std::vector<MenuItem>& items, double x,
                          double y) override;
  void show_open_files_dialog(const std::string& window_label, OpenFilesDialogSpec spec,
                              std::function<void(std::optional<std::vector<std::string>>)> on_result) override;
  std::optional<std::string> page_url(const std::string& webview_label) override;
  void reload_page(const std::string& webview_label) override;
  void paste_into(const std::string& webview_label) override;
  bool has_webkit_feature(const std::string& name) override;

  // Hands a menu choice (or a key the window took) to the menu handler; true when one
  // is installed. Main thread.
  bool menu_event(const std::string& id);

  // Backend
  void attach(App* app) { app_ = app; }
  App* app() const { return app_; }
  // Takes the shared web context and follows the downloads of its webviews.
  void set_web_context(WebKitWebContext* context);
  WebKitWebContext* web_context() const { return context_.get(); }
  void set_restart_hook(std::function<void()> hook) { restart_hook_ = std::move(hook); }

  // Creates a webview with its own content manager and settings, and the bridge.
  WebKitWebView* create_webview(const WebviewOptions& options);
  void forget_webview(const std::string& label);
  std::shared_ptr<WebviewRecord> webview(const std::string& label);
  std::shared_ptr<WebviewRecord> webview_for(WebKitWebView* view);

  // The rectangle of a child webview's widget on its window's overlay.
  std::optional<Rect> child_bounds(GtkWidget* widget);
  void forget_child_webview(const std::string& label);

  void add_window(std::shared_ptr<MainWindow> window);
  void remove_window(const std::string& label);

  int exit_code() const { return exit_code_; }

  // Runs `fn` on the main thread and waits; runs it directly when already there.
  template <class F>
  auto on_main_sync(F fn) -> decltype(fn()) {
    if (is_main_thread()) return fn();
    using R = decltype(fn());
    std::promise<R> p;
    auto f = p.get_future();
    post_to_main([&] {
      if constexpr (std::is_void_v<R>) {
        fn();
        p.set_value();
      } else {
        p.set_value(fn());
      }
    });
    return f.get();
  }

 private:
  std::thread::id main_thread_;
  App* app_ = nullptr;
  GObjectPtr<WebKitWebContext> context_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<MainWindow>> windows_;
  std::map<std::string, std::shared_ptr<WebviewRecord>> webviews_;
  std::vector<std::shared_ptr<GtkChildWebview>> children_;  // creation order
  std::function<void()> restart_hook_;
  std::function<void(const std::string&)> menu_handler_;
  std::shared_ptr<MainWindow> window_for(const std::string& label);
  std::atomic<int> exit_code_{0};
};

// Runs `fn` on the main thread (at once when already there), unless the object has been
// destroyed by then. `self` keeps the object alive until `fn` has run.
template <class T>
void run_while_alive(GtkPlatform& platform, std::shared_ptr<T> self, std::function<void()> fn) {
  auto guarded = [self = std::move(self), fn = std::move(fn)] {
    if (!self->destroyed()) fn();
  };
  if (platform.is_main_thread())
    guarded();
  else
    platform.post_to_main(std::move(guarded));
}

}  // namespace vexaro::fw::gtk
