#include "framework/gtk/main_window.h"

#include "framework/accelerators.h"
#include "framework/gtk/child_webview.h"
#include "framework/gtk/gtk_platform.h"
#include "framework/gtk/webview.h"

namespace vexaro::fw::gtk {

MainWindow::MainWindow(GtkPlatform& platform, const WindowSpec& spec, bool controlled_by_automation)
    : Window(platform, spec.label), platform_(platform) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, spec.title.c_str());
  gtk_window_set_default_size(window_, static_cast<gint>(spec.width), static_cast<gint>(spec.height));
  gtk_window_set_role(window_, spec.label.c_str());
  set_icon(spec.icon);

  box_ = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(box_));
  overlay_ = GTK_OVERLAY(gtk_overlay_new());
  // The minimum belongs to the page area: the window's own minimum (which the window
  // manager enforces) follows from it, with the menu bar added on top.
  gtk_widget_set_size_request(GTK_WIDGET(overlay_), static_cast<gint>(spec.min_width),
                              static_cast<gint>(spec.min_height));
  gtk_box_pack_end(box_, GTK_WIDGET(overlay_), TRUE, TRUE, 0);
  gtk_widget_show(GTK_WIDGET(box_));

  WebviewOptions options;
  options.label = spec.label;
  options.window_label = spec.label;
  options.controlled_by_automation = controlled_by_automation;
  options.element_fullscreen = spec.element_fullscreen;
  webview_ = create_main_webview(platform_, options);
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(webview_));
  gtk_widget_show(GTK_WIDGET(webview_));
  gtk_widget_show(GTK_WIDGET(overlay_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
  g_signal_connect(window_, "set-focus", G_CALLBACK(on_set_focus), this);
  g_signal_connect(webview_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect_after(overlay_, "size-allocate", G_CALLBACK(on_size_allocate), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale_changed), this);
  g_signal_connect(overlay_, "get-child-position", G_CALLBACK(on_child_position), this);

  if (spec.visible) gtk_widget_show(GTK_WIDGET(window_));
}

MainWindow::~MainWindow() = default;

void MainWindow::load(const std::string& url) { webkit_web_view_load_uri(webview_, url.c_str()); }

void MainWindow::show_impl() { gtk_widget_show(GTK_WIDGET(window_)); }
void MainWindow::unminimize_impl() { gtk_window_deiconify(window_); }
void MainWindow::set_focus_impl() { gtk_window_present(window_); }
void MainWindow::maximize_impl() { gtk_window_maximize(window_); }
void MainWindow::minimize_impl() { gtk_window_iconify(window_); }
void MainWindow::toggle_maximize_impl() {
  if (gtk_window_is_maximized(window_))
    gtk_window_unmaximize(window_);
  else
    gtk_window_maximize(window_);
}
void MainWindow::close_impl() { gtk_window_close(window_); }
void MainWindow::start_dragging_impl() {
  if (press_button_ == 0) return;
  gtk_window_begin_move_drag(window_, static_cast<gint>(press_button_), static_cast<gint>(press_x_),
                             static_cast<gint>(press_y_), press_time_);
}
void MainWindow::destroy_impl() { gtk_widget_destroy(GTK_WIDGET(window_)); }
void MainWindow::set_event_handler_impl(std::function<bool(WindowEvent)> handler) {
  event_handler_ = std::move(handler);
}

bool MainWindow::is_maximized_impl() { return gtk_window_is_maximized(window_); }
bool MainWindow::is_minimized_impl() { return state_ & GDK_WINDOW_STATE_ICONIFIED; }
bool MainWindow::is_focused_impl() { return gtk_window_is_active(window_); }
bool MainWindow::is_visible_impl() { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
bool MainWindow::is_fullscreen_impl() { return state_ & GDK_WINDOW_STATE_FULLSCREEN; }
std::string MainWindow::title_impl() {
  const char* t = gtk_window_get_title(window_);
  return t ? t : "";
}
LogicalSize MainWindow::inner_size_impl() {
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(overlay_), &a);
  return LogicalSize{static_cast<double>(a.width), static_cast<double>(a.height)};
}
double MainWindow::scale_factor_impl() { return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_))); }

bool MainWindow::dispatch(WindowEvent event) { return event_handler_ && event_handler_(event); }

void MainWindow::set_menu_bar(GtkWidget* bar, GtkAccelGroup* accelerators) {
  menu_bar_ = bar;
  gtk_box_pack_start(box_, bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
  if (fullscreen_child_) gtk_widget_hide(bar);
  gtk_window_add_accel_group(window_, accelerators);
}

void MainWindow::add_child(GtkWidget* child) {
  gtk_overlay_add_overlay(overlay_, child);
  gtk_overlay_set_overlay_pass_through(overlay_, child, FALSE);
}

void MainWindow::set_child_fullscreen(GtkWidget* child, bool fullscreen) {
  GtkWidget* now = fullscreen ? child : (fullscreen_child_ == child ? nullptr : fullscreen_child_);
  if (now == fullscreen_child_) return;
  fullscreen_child_ = now;
  if (menu_bar_) gtk_widget_set_visible(menu_bar_, now == nullptr);
  gtk_widget_queue_resize(GTK_WIDGET(overlay_));
}

gboolean MainWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  const char* name = gdk_keyval_name(event->keyval);
  const auto id = window_key_menu_event(name ? name : "", mods & GDK_CONTROL_MASK, mods & GDK_SHIFT_MASK);
  return id ? w->platform_.menu_event(*id) : FALSE;
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  return static_cast<MainWindow*>(self)->dispatch(WindowEvent::CloseRequested) ? TRUE : FALSE;
}

void MainWindow::set_icon(const WindowIcon& icon) {
  const std::size_t stride = std::size_t{icon.width} * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != stride * icon.height) return;
  GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(stride));
  g_bytes_unref(bytes);
  gtk_window_set_icon(window_, pixbuf);
  g_object_unref(pixbuf);
}

// The page area has a new size: the window's handler lays the tab webviews out for it.
// Runs inside the overlay's allocation, before its tab webviews are positioned (see
// on_child_position), and after it for a pass that positions none.
void MainWindow::follow_allocation() {
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(overlay_), &a);
  if (a.width == last_width_ && a.height == last_height_) return;
  last_width_ = a.width;
  last_height_ = a.height;
  dispatch(WindowEvent::Resized);
}

void MainWindow::on_size_allocate(GtkWidget*, GdkRectangle*, gpointer self) {
  static_cast<MainWindow*>(self)->follow_allocation();
}

void MainWindow::on_scale_changed(GObject*, GParamSpec*, gpointer self) {
  static_cast<MainWindow*>(self)->dispatch(WindowEvent::ScaleFactorChanged);
}

// The overlay asks where each visible tab webview goes while it allocates itself, its
// own allocation already set: a new size is laid out first, so every webview is placed
// for the size of this very pass (a layout queued from the allocation would come too late).
// A tab showing an element in full screen covers the whole overlay, strip included.
gboolean MainWindow::on_child_position(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* out, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  w->follow_allocation();
  if (child == w->fullscreen_child_) {
    out->x = 0;
    out->y = 0;
    out->width = gtk_widget_get_allocated_width(GTK_WIDGET(overlay));
    out->height = gtk_widget_get_allocated_height(GTK_WIDGET(overlay));
    return TRUE;
  }
  for (const auto& webview : w->platform_.child_webviews(w->label())) {
    auto* gtk_child = dynamic_cast<GtkChildWebview*>(webview.get());
    if (!gtk_child || GTK_WIDGET(gtk_child->view()) != child) continue;
    const Rect& bounds = gtk_child->bounds();
    out->x = static_cast<int>(bounds.x);
    out->y = static_cast<int>(bounds.y);
    out->width = static_cast<int>(bounds.width);
    out->height = static_cast<int>(bounds.height);
    return TRUE;
  }
  return FALSE;
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  w->mark_gone();
  w->platform_.forget_webview(w->label());
  w->platform_.forget_main_window(w->label());  // the last reference goes after this callback
  if (gtk_main_level() > 0) gtk_main_quit();  // not when the windows go after the loop
}

gboolean MainWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  static_cast<MainWindow*>(self)->state_ = event->new_window_state;
  return FALSE;
}

// Whether a child webview is up over the window's page, which then shows only what lies
// around it (the tab strip).
bool MainWindow::child_shown() const {
  GList* children = gtk_container_get_children(GTK_CONTAINER(overlay_));
  bool shown = false;
  for (GList* c = children; c && !shown; c = c->next)
    shown = c->data != static_cast<gpointer>(webview_) && gtk_widget_get_mapped(GTK_WIDGET(c->data));
  g_list_free(children);
  return shown;
}

// A press or release on the window's page around a child webview leaves the keyboard focus
// with the child: the page's view takes the focus on a press, but what the press does
// there (a tab shown, a menu) decides where the focus goes. Moving it would also draw the
// window once more just before what the press brings about is drawn.
void MainWindow::on_set_focus(GtkWindow* window, GtkWidget* widget, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  if (!widget || widget != GTK_WIDGET(w->webview_) || !w->child_shown()) return;
  GdkEvent* event = gtk_get_current_event();
  if (!event) return;
  const auto type = gdk_event_get_event_type(event);
  const bool pressed = (type == GDK_BUTTON_PRESS || type == GDK_2BUTTON_PRESS || type == GDK_3BUTTON_PRESS ||
                        type == GDK_BUTTON_RELEASE || type == GDK_TOUCH_BEGIN || type == GDK_TOUCH_END) &&
                       gtk_get_event_widget(event) == widget;
  gdk_event_free(event);
  if (pressed) g_signal_stop_emission_by_name(window, "set-focus");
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
