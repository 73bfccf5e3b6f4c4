#include "framework/gtk/child_webview.h"

#include "framework/gtk/gtk_platform.h"
#include "framework/gtk/main_window.h"

namespace vexaro::fw::gtk {

GtkChildWebview::GtkChildWebview(GtkPlatform& platform, std::string window_label, ChildWebviewSpec spec,
                                 WebKitWebView* view)
    : ChildWebview(platform, std::move(window_label), spec.label),
      platform_(platform),
      spec_(std::move(spec)),
      view_(view),
      bounds_(spec_.bounds) {}

std::optional<std::string> GtkChildWebview::url_impl() {
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri) return std::nullopt;
  return std::string(uri);
}

void GtkChildWebview::show_impl() { gtk_widget_show(GTK_WIDGET(view_)); }

void GtkChildWebview::hide_impl() { gtk_widget_hide(GTK_WIDGET(view_)); }

void GtkChildWebview::focus_impl() { gtk_widget_grab_focus(GTK_WIDGET(view_)); }

void GtkChildWebview::set_bounds_impl(const Rect& bounds) {
  bounds_ = bounds;
  if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view_))) gtk_widget_queue_resize(parent);
}

void GtkChildWebview::navigate_impl(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }

void GtkChildWebview::reload_impl() { webkit_web_view_reload(view_); }

void GtkChildWebview::evaluate_impl(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void GtkChildWebview::set_muted_impl(bool muted) { webkit_web_view_set_is_muted(view_, muted ? TRUE : FALSE); }

void GtkChildWebview::close_impl() {
  // The page callbacks end here, whatever the view still reports while it goes.
  g_signal_handlers_disconnect_by_data(view_, this);
  if (fullscreen_) {
    set_fullscreen(false);
    if (auto window = platform_.main_window(window_label())) gtk_window_unfullscreen(window->gtk_window());
  }
  platform_.forget_child(label());
  gtk_widget_destroy(GTK_WIDGET(view_));
}

// ---------------------------------------------------------------------------------------
// Full screen

void GtkChildWebview::set_fullscreen(bool fullscreen) {
  fullscreen_ = fullscreen;
  if (auto window = platform_.main_window(window_label()))
    window->set_child_fullscreen(GTK_WIDGET(view_), fullscreen);
}

namespace {

// WebKit's own handling then puts the window in full screen, or takes it out.
gboolean on_enter_fullscreen(WebKitWebView*, gpointer self) {
  static_cast<GtkChildWebview*>(self)->set_fullscreen(true);
  return FALSE;
}

gboolean on_leave_fullscreen(WebKitWebView*, gpointer self) {
  static_cast<GtkChildWebview*>(self)->set_fullscreen(false);
  return FALSE;
}

}  // namespace

void connect_child_fullscreen_signals(GtkChildWebview& child) {
  g_signal_connect(child.view(), "enter-fullscreen", G_CALLBACK(on_enter_fullscreen), &child);
  g_signal_connect(child.view(), "leave-fullscreen", G_CALLBACK(on_leave_fullscreen), &child);
}

}  // namespace vexaro::fw::gtk
