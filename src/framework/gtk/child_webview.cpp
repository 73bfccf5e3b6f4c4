#include "framework/gtk/child_webview.h"

#include "framework/gtk/gtk_platform.h"

namespace vexaro::fw::gtk {

GtkChildWebview::GtkChildWebview(GtkPlatform& platform, std::string window_label, ChildWebviewSpec spec,
                                 WebKitWebView* view)
    : platform_(platform), window_label_(std::move(window_label)), spec_(std::move(spec)), view_(view),
      bounds_(spec_.bounds) {}

void GtkChildWebview::run(std::function<void()> fn) { run_while_alive(platform_, shared_from_this(), std::move(fn)); }

std::optional<std::string> GtkChildWebview::url() {
  return platform_.on_main_sync([this]() -> std::optional<std::string> {
    if (destroyed_) return std::nullopt;
    const char* uri = webkit_web_view_get_uri(view_);
    if (!uri) return std::nullopt;
    return std::string(uri);
  });
}

void GtkChildWebview::show() {
  run([this] { gtk_widget_show(GTK_WIDGET(view_)); });
}
void GtkChildWebview::hide() {
  run([this] { gtk_widget_hide(GTK_WIDGET(view_)); });
}
void GtkChildWebview::focus() {
  run([this] { gtk_widget_grab_focus(GTK_WIDGET(view_)); });
}

Rect GtkChildWebview::bounds() const {
  std::lock_guard lock(mutex_);
  return bounds_;
}

void GtkChildWebview::set_bounds(const Rect& bounds) {
  {
    std::lock_guard lock(mutex_);
    bounds_ = bounds;
  }
  run([this] {
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view_))) gtk_widget_queue_resize(parent);
  });
}

void GtkChildWebview::navigate(const std::string& url) {
  run([this, url] { webkit_web_view_load_uri(view_, url.c_str()); });
}
void GtkChildWebview::reload() {
  run([this] { webkit_web_view_reload(view_); });
}
void GtkChildWebview::evaluate(const std::string& script) {
  run([this, script] {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}
void GtkChildWebview::set_muted(bool muted) {
  run([this, muted] { webkit_web_view_set_is_muted(view_, muted ? TRUE : FALSE); });
}

void GtkChildWebview::close() {
  run([this] {
    if (destroyed_.exchange(true)) return;
    platform_.forget_child_webview(spec_.label);
    gtk_widget_destroy(GTK_WIDGET(view_));
  });
}

void GtkChildWebview::connect() {
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(on_title), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
}

// Clipboard reads (DOM paste) are granted only where the tab's spec allows them.
gboolean GtkChildWebview::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self) {
  auto* w = static_cast<GtkChildWebview*>(self);
  if (!WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return FALSE;
  const char* uri = webkit_web_view_get_uri(view);
  if (w->spec_.allow_clipboard_read && w->spec_.allow_clipboard_read(uri ? uri : ""))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

void GtkChildWebview::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<GtkChildWebview*>(self);
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (w->spec_.on_page_load)
    w->spec_.on_page_load(w->spec_.label, event == WEBKIT_LOAD_STARTED ? PageLoad::Started : PageLoad::Finished,
                          uri ? uri : "");
}

void GtkChildWebview::on_title(GObject*, GParamSpec*, gpointer self) {
  auto* w = static_cast<GtkChildWebview*>(self);
  const char* title = webkit_web_view_get_title(w->view_);
  if (w->spec_.on_title_changed) w->spec_.on_title_changed(w->spec_.label, title ? title : "");
}

gboolean GtkChildWebview::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer self) {
  auto* w = static_cast<GtkChildWebview*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    if (w->spec_.on_new_window) w->spec_.on_new_window(url);
    return TRUE;
  }
  if (w->spec_.on_navigation && !w->spec_.on_navigation(url)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* GtkChildWebview::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  auto* w = static_cast<GtkChildWebview*>(self);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (w->spec_.on_new_window) w->spec_.on_new_window(uri ? uri : "");
  return nullptr;
}

}  // namespace vexaro::fw::gtk
