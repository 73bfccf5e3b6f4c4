#pragma once
// A top-level GTK window whose base child is the main webview inside a GtkOverlay (tab
// webviews are stacked on the overlay above it). Its operations run on the main thread
// (fw::Window hops there).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "framework/builder.h"
#include "framework/window.h"

namespace vexaro::fw::gtk {

class GtkPlatform;

class MainWindow : public Window {
 public:
  // Creates the window hidden or shown as `spec` says. Main thread only.
  MainWindow(GtkPlatform& platform, const WindowSpec& spec, bool controlled_by_automation);
  ~MainWindow() override;

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* webview() const { return webview_; }
  // Puts the menu bar above the page and attaches the accelerators to the window.
  void set_menu_bar(GtkWidget* bar, GtkAccelGroup* accelerators);
  // Places a child webview on the overlay; its rectangle is the child's own.
  void add_child(GtkWidget* child);
  // A child webview whose element is in full screen fills the overlay, with the menu bar
  // hidden, until it leaves full screen.
  void set_child_fullscreen(GtkWidget* child, bool fullscreen);
  // Loads the page at `url` in the main webview.
  void load(const std::string& url);

 protected:
  void show_impl() override;
  void unminimize_impl() override;
  void set_focus_impl() override;
  void maximize_impl() override;
  void minimize_impl() override;
  void toggle_maximize_impl() override;
  void close_impl() override;
  void start_dragging_impl() override;
  void destroy_impl() override;
  void set_event_handler_impl(std::function<bool(WindowEvent)> handler) override;
  bool is_maximized_impl() override;
  bool is_minimized_impl() override;
  bool is_focused_impl() override;
  bool is_visible_impl() override;
  bool is_fullscreen_impl() override;
  std::string title_impl() override;
  LogicalSize inner_size_impl() override;
  double scale_factor_impl() override;

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
  static void on_set_focus(GtkWindow*, GtkWidget* widget, gpointer self);
  bool child_shown() const;
  static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer self);
  static void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer self);
  void follow_allocation();
  void set_icon(const WindowIcon& icon);
  static void on_scale_changed(GObject*, GParamSpec*, gpointer self);
  static gboolean on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* out, gpointer self);
  bool dispatch(WindowEvent event);

  GtkPlatform& platform_;
  GtkWindow* window_ = nullptr;
  GtkBox* box_ = nullptr;
  GtkOverlay* overlay_ = nullptr;
  WebKitWebView* webview_ = nullptr;
  GtkWidget* menu_bar_ = nullptr;
  GtkWidget* fullscreen_child_ = nullptr;
  std::function<bool(WindowEvent)> event_handler_;
  // The page area's size the tab webviews were last laid out for.
  int last_width_ = -1, last_height_ = -1;
  GdkWindowState state_ = GdkWindowState(0);
  // The last primary-button press in the window, which a window move starts from.
  guint press_button_ = 0;
  gdouble press_x_ = 0, press_y_ = 0;
  guint32 press_time_ = 0;
};

}  // namespace vexaro::fw::gtk
