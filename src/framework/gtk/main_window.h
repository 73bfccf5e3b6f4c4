#pragma once
// A top-level GTK window whose base child is a webview inside a GtkOverlay (tab
// webviews are stacked on the overlay above it).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <string>

#include "framework/builder.h"
#include "framework/window.h"

namespace vexaro::fw::gtk {

class GtkPlatform;

class MainWindow : public Window, public std::enable_shared_from_this<MainWindow> {
 public:
  // Creates the window hidden or shown as `spec` says. Main thread only.
  MainWindow(GtkPlatform& platform, const WindowSpec& spec, bool controlled_by_automation);
  ~MainWindow() override;

  const std::string& label() const override { return label_; }
  void show() override;
  void unminimize() override;
  void set_focus() override;
  void maximize() override;
  void minimize() override;
  void toggle_maximize() override;
  void close() override;
  void start_dragging() override;
  bool is_maximized() override;
  bool is_minimized() override;
  bool is_focused() override;
  bool is_visible() override;
  bool is_fullscreen() override;
  std::string title() override;
  LogicalSize inner_size() override;
  double scale_factor() override;
  void destroy() override;
  void set_event_handler(std::function<bool(WindowEvent)> handler) override;

  GtkWindow* gtk_window() const { return window_; }
  GtkOverlay* overlay() const { return overlay_; }
  // Puts the menu bar above the page and attaches the accelerators to the window.
  void set_menu_bar(GtkWidget* bar, GtkAccelGroup* accelerators);
  WebKitWebView* webview() const { return webview_; }
  bool destroyed() const { return destroyed_; }

  // Places a child webview on the overlay; its rectangle is kept by the platform.
  void add_child(GtkWidget* child);

  // Loads the page at `url` in the main webview.
  void load(const std::string& url);


 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer self);
  static void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer self);
  static void on_scale_changed(GObject*, GParamSpec*, gpointer self);
  static gboolean on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* out, gpointer self);
  bool dispatch(WindowEvent event);

  void run(std::function<void()> fn);

  GtkPlatform& platform_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  GtkBox* box_ = nullptr;
  GtkOverlay* overlay_ = nullptr;
  WebKitWebView* webview_ = nullptr;
  std::function<bool(WindowEvent)> event_handler_;
  int last_width_ = -1, last_height_ = -1;
  std::atomic<bool> destroyed_{false};
  GdkWindowState state_ = GdkWindowState(0);
  // The last primary-button press in the window, which a window move starts from.
  guint press_button_ = 0;
  gdouble press_x_ = 0, press_y_ = 0;
  guint32 press_time_ = 0;
};

}  // namespace vexaro::fw::gtk
