#include "framework/gtk/main_window.h"

#include "framework/gtk/gtk_platform.h"

namespace vexaro::fw::gtk {

MainWindow::MainWindow(GtkPlatform& platform, const WindowSpec& spec, bool controlled_by_automation)
    : platform_(platform), label_(spec.label) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, spec.title.c_str());
  gtk_window_set_default_size(window_, static_cast<gint>(spec.width), static_cast<gint>(spec.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<gint>(spec.min_width);
  hints.min_height = static_cast<gint>(spec.min_height);
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_role(window_, spec.label.c_str());

  box_ = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(box_));
  overlay_ = GTK_OVERLAY(gtk_overlay_new());
  gtk_box_pack_end(box_, GTK_WIDGET(overlay_), TRUE, TRUE, 0);
  gtk_widget_show(GTK_WIDGET(box_));

  WebviewOptions options;
  options.label = spec.label;
  options.window_label = spec.label;
  options.controlled_by_automation = controlled_by_automation;
  options.element_fullscreen = spec.element_fullscreen;
  options.confine_to_asset_origin = true;
  webview_ = platform_.create_webview(options);
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(webview_));
  gtk_widget_show(GTK_WIDGET(webview_));
  gtk_widget_show(GTK_WIDGET(overlay_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
  g_signal_connect(webview_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(overlay_, "size-allocate", G_CALLBACK(on_size_allocate), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale_changed), this);
  g_signal_connect(overlay_, "get-child-position", G_CALLBACK(on_child_position), this);

  if (spec.visible) gtk_widget_show(GTK_WIDGET(window_));
}

MainWindow::~MainWindow() = default;

void MainWindow::run(std::function<void()> fn) { run_while_alive(platform_, shared_from_this(), std::move(fn)); }

void MainWindow::load(const std::string& url) {
  run([this, url] { webkit_web_view_load_uri(webview_, url.c_str()); });
}

void MainWindow::show() {
  run([this] { gtk_widget_show(GTK_WIDGET(window_)); });
}
void MainWindow::unminimize() {
  run([this] { gtk_window_deiconify(window_); });
}
void MainWindow::set_focus() {
  run([this] { gtk_window_present(window_); });
}
void MainWindow::maximize() {
  run([this] { gtk_window_maximize(window_); });
}
void MainWindow::minimize() {
  run([this] { gtk_window_iconify(window_); });
}
void MainWindow::toggle_maximize() {
  run([this] {
    if (gtk_window_is_maximized(window_))
      gtk_window_unmaximize(window_);
    else
      gtk_window_maximize(window_);
  });
}
void MainWindow::close() {
  run([this] { gtk_window_close(window_); });
}
void MainWindow::start_dragging() {
  run([this] {
    if (press_button_ == 0) return;
    gtk_window_begin_move_drag(window_, static_cast<gint>(press_button_), static_cast<gint>(press_x_),
                               static_cast<gint>(press_y_), press_time_);
  });
}

bool MainWindow::is_maximized() {
  return platform_.on_main_sync([this] { return !destroyed_ && gtk_window_is_maximized(window_); });
}
bool MainWindow::is_minimized() {
  return platform_.on_main_sync([this] { return !destroyed_ && (state_ & GDK_WINDOW_STATE_ICONIFIED); });
}
bool MainWindow::is_focused() {
  return platform_.on_main_sync([this] { return !destroyed_ && gtk_window_is_active(window_); });
}
bool MainWindow::is_visible() {
  return platform_.on_main_sync([this] { return !destroyed_ && gtk_widget_get_visible(GTK_WIDGET(window_)); });
}
bool MainWindow::is_fullscreen() {
  return platform_.on_main_sync([this] { return !destroyed_ && (state_ & GDK_WINDOW_STATE_FULLSCREEN); });
}
std::string MainWindow::title() {
  return platform_.on_main_sync([this] {
    const char* t = destroyed_ ? nullptr : gtk_window_get_title(window_);
    return std::string(t ? t : "");
  });
}
LogicalSize MainWindow::inner_size() {
  return platform_.on_main_sync([this] {
    if (destroyed_) return LogicalSize{};
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(overlay_), &a);
    return LogicalSize{static_cast<double>(a.width), static_cast<double>(a.height)};
  });
}
double MainWindow::scale_factor() {
  return platform_.on_main_sync(
      [this] { return destroyed_ ? 1.0 : static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_))); });
}

void MainWindow::destroy() {
  run([this] { gtk_widget_destroy(GTK_WIDGET(window_)); });
}

void MainWindow::set_event_handler(std::function<bool(WindowEvent)> handler) {
  run([this, handler = std::move(handler)] { event_handler_ = handler; });
}

bool MainWindow::dispatch(WindowEvent event) { return event_handler_ && event_handler_(event); }

void MainWindow::set_menu_bar(GtkWidget* bar, GtkAccelGroup* accelerators) {
  gtk_box_pack_start(box_, bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
  gtk_window_add_accel_group(window_, accelerators);
}

// Control-Tab and Control-Shift-Tab cycle the tabs. The toolkit keeps Tab for focus
// moves, so they are taken here, before the page or the focus chain sees them.
gboolean MainWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (!(mods & GDK_CONTROL_MASK)) return FALSE;
  if (event->keyval == GDK_KEY_Tab && !(mods & GDK_SHIFT_MASK)) return w->platform_.menu_event("tab-next");
  if (event->keyval == GDK_KEY_ISO_Left_Tab || (event->keyval == GDK_KEY_Tab && (mods & GDK_SHIFT_MASK)))
    return w->platform_.menu_event("tab-prev");
  return FALSE;
}

void MainWindow::add_child(GtkWidget* child) {
  gtk_overlay_add_overlay(overlay_, child);
  gtk_overlay_set_overlay_pass_through(overlay_, child, FALSE);
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  return static_cast<MainWindow*>(self)->dispatch(WindowEvent::CloseRequested) ? TRUE : FALSE;
}

void MainWindow::on_size_allocate(GtkWidget*, GdkRectangle* a, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  if (a->width == w->last_width_ && a->height == w->last_height_) return;
  w->last_width_ = a->width;
  w->last_height_ = a->height;
  w->dispatch(WindowEvent::Resized);
}

void MainWindow::on_scale_changed(GObject*, GParamSpec*, gpointer self) {
  static_cast<MainWindow*>(self)->dispatch(WindowEvent::ScaleFactorChanged);
}

gboolean MainWindow::on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* out, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  const auto bounds = w->platform_.child_bounds(child);
  if (!bounds) return FALSE;
  out->x = static_cast<int>(bounds->x);
  out->y = static_cast<int>(bounds->y);
  out->width = static_cast<int>(bounds->width);
  out->height = static_cast<int>(bounds->height);
  return TRUE;
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  w->destroyed_ = true;
  w->platform_.forget_webview(w->label_);
  w->platform_.remove_window(w->label_);  // may release the last reference to `w`
  gtk_main_quit();
}

gboolean MainWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  static_cast<MainWindow*>(self)->state_ = event->new_window_state;
  return FALSE;
}

gboolean MainWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    w->press_button_ = event->button;
    w->press_x_ = event->x_root;
    w->press_y_ = event->y_root;
    w->press_time_ = event->time;
  }
  return FALSE;
}

}  // namespace vexaro::fw::gtk
