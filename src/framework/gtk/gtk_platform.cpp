#include "framework/gtk/gtk_platform.h"

#include "framework/gtk/bridge.h"
#include "framework/gtk/main_window.h"
#include "support/random.h"
#include "support/url.h"

namespace vexaro::fw::gtk {
namespace {

struct PostedCall {
  std::function<void()> fn;
};

gboolean run_posted(gpointer data) {
  auto* call = static_cast<PostedCall*>(data);
  call->fn();
  return G_SOURCE_REMOVE;
}

struct ViewBinding {
  GtkPlatform* platform;
  std::string label;
  bool confine;
};

bool is_opener_scheme(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

// The main webview shows only the application's own page. A link the user follows
// elsewhere goes to the system opener; frames may load other origins, but the top frame
// never leaves the asset origin (checked when its load starts and at its response, since
// a navigation decision does not say which frame it is for).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* binding = static_cast<ViewBinding*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (webkit_response_policy_decision_is_main_frame_main_resource(response) && !is_asset_origin_url(uri ? uri : "")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri_text = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = uri_text ? uri_text : "";
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (!new_window && (is_asset_origin_url(uri) || uri == "about:blank")) return FALSE;

  const auto nav_type = webkit_navigation_action_get_navigation_type(action);
  const bool followed = nav_type == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                        nav_type == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
                        webkit_navigation_action_is_user_gesture(action);
  if (!new_window && !followed) return FALSE;  // a frame's own load; the top frame is held at load start

  webkit_policy_decision_ignore(decision);
  if (!followed) return TRUE;
  if (auto parsed = parse_url(uri); parsed && is_opener_scheme(parsed->scheme))
    if (App* app = binding->platform->app()) (void)open_with_system(app->platform(), uri);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* binding = static_cast<ViewBinding*>(data);
  if (binding->confine && event == WEBKIT_LOAD_STARTED) {
    const char* uri = webkit_web_view_get_uri(view);
    if (!is_asset_origin_url(uri ? uri : "")) {
      webkit_web_view_stop_loading(view);
      return;
    }
  }
  // A new document starts without listeners.
  if (event == WEBKIT_LOAD_COMMITTED)
    if (App* app = binding->platform->app()) app->events().forget(binding->label);
}

// A refused top-frame load leaves the page as it was, without an error page.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer) {
  return is_asset_origin_url(uri ? uri : "") ? FALSE : TRUE;
}

// A new window is never opened in the main webview.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* binding = static_cast<ViewBinding*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && webkit_navigation_action_is_user_gesture(action))
    if (App* app = binding->platform->app()) (void)open_with_system(app->platform(), uri);
  return nullptr;
}

}  // namespace

GtkPlatform::GtkPlatform() : main_thread_(std::this_thread::get_id()) {}
GtkPlatform::~GtkPlatform() = default;

bool GtkPlatform::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void GtkPlatform::post_to_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new PostedCall{std::move(fn)},
                  [](gpointer data) { delete static_cast<PostedCall*>(data); });
}

std::shared_ptr<Window> GtkPlatform::window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void GtkPlatform::add_window(std::shared_ptr<MainWindow> window) {
  std::lock_guard lock(mutex_);
  windows_[window->label()] = std::move(window);
}

void GtkPlatform::remove_window(const std::string& label) {
  std::shared_ptr<MainWindow> gone;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    gone = std::move(it->second);
    windows_.erase(it);
  }
  // Released after this callback returns, outside the lock.
  post_to_main([gone] {});
}

void GtkPlatform::set_dark_theme(bool dark) {
  auto apply = [dark] {
    if (GtkSettings* settings = gtk_settings_get_default())
      g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  };
  if (is_main_thread())
    apply();
  else
    post_to_main(apply);
}

Result<void> GtkPlatform::launch_default_for_uri(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return make_error(message);
  }
  return ok();
}

void GtkPlatform::evaluate_script(const std::string& label, const std::string& script) {
  post_to_main([this, label, script] {
    auto record = webview(label);
    if (!record) return;
    webkit_web_view_evaluate_javascript(record->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

void GtkPlatform::exit(int code) {
  exit_code_ = code;
  post_to_main([] { gtk_main_quit(); });
}

void GtkPlatform::restart() {
  post_to_main([this] {
    if (restart_hook_) restart_hook_();
  });
}

WebKitWebView* GtkPlatform::create_webview(const WebviewOptions& options) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_fullscreen(settings, options.element_fullscreen ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  auto record = std::make_shared<WebviewRecord>();
  record->label = options.label;
  record->window_label = options.window_label;
  record->key = random_hex(32);
  install_bridge(*this, manager, options.label, record->key);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                            manager, "settings", settings, "is-controlled-by-automation",
                                            options.controlled_by_automation ? TRUE : FALSE, nullptr));
  g_object_unref(manager);
  g_object_unref(settings);
  record->view = view;

  auto* binding = new ViewBinding{this, options.label, options.confine_to_asset_origin};
  auto free_binding = [](gpointer data, GClosure*) { delete static_cast<ViewBinding*>(data); };
  g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed), binding, free_binding, GConnectFlags(0));
  if (options.confine_to_asset_origin) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), binding);
    g_signal_connect(view, "create", G_CALLBACK(on_create), binding);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), binding);
  }
  {
    std::lock_guard lock(mutex_);
    webviews_[options.label] = record;
  }
  return view;
}

void GtkPlatform::forget_webview(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    webviews_.erase(label);
  }
  if (app_) app_->events().forget(label);
}

std::shared_ptr<WebviewRecord> GtkPlatform::webview(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = webviews_.find(label);
  return it == webviews_.end() ? nullptr : it->second;
}

std::shared_ptr<WebviewRecord> GtkPlatform::webview_for(WebKitWebView* view) {
  std::lock_guard lock(mutex_);
  for (const auto& [label, record] : webviews_)
    if (record->view == view) return record;
  return nullptr;
}

}  // namespace vexaro::fw::gtk
