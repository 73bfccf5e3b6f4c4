#include "framework/gtk/webview.h"

#include <functional>
#include <memory>

#include "framework/gtk/bridge.h"
#include "framework/gtk/child_webview.h"
#include "framework/gtk/gtk_platform.h"
#include "framework/gtk/main_window.h"
#include "framework/navigation_policy.h"
#include "support/random.h"

namespace vexaro::fw::gtk {
namespace {

// ---------------------------------------------------------------------------------------
// Making a webview

// Every webview has its own content manager and settings, and the command bridge.
WebKitWebView* create_webview(GtkPlatform& platform, const WebviewOptions& options) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_fullscreen(settings, options.element_fullscreen ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  auto record = std::make_shared<WebviewRecord>();
  record->label = options.label;
  record->window_label = options.window_label;
  record->key = random_hex(32);
  install_bridge(platform, manager, options.label, record->key);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", platform.web_context(),
                                            "user-content-manager", manager, "settings", settings,
                                            "is-controlled-by-automation",
                                            options.controlled_by_automation ? TRUE : FALSE, nullptr));
  g_object_unref(manager);
  g_object_unref(settings);
  record->view = view;
  platform.add_webview(std::move(record));
  return view;
}

void add_user_scripts(WebKitWebView* view, const std::vector<UserScript>& scripts) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  for (const auto& s : scripts) {
    WebKitUserScript* script = webkit_user_script_new(
        s.source.c_str(),
        s.frames == ScriptFrames::TopOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
}

void disable_features(WebKitWebView* view, const std::vector<std::string>& names) {
  if (names.empty()) return;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; features && i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const char* id = webkit_feature_get_identifier(feature);
    for (const auto& name : names)
      if (id && name == id) webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  if (features) webkit_feature_list_unref(features);
}

std::string uri_of(WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return uri ? uri : "";
}

NavigationType navigation_type(WebKitNavigationAction* action) {
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      return NavigationType::LinkClicked;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
      return NavigationType::FormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
      return NavigationType::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
      return NavigationType::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return NavigationType::FormResubmitted;
    default:
      return NavigationType::Other;
  }
}

// ---------------------------------------------------------------------------------------
// Every webview: a new document starts without event listeners.

struct ViewBinding {
  GtkPlatform* platform;
  std::string label;
};

void on_load_committed_forget_listeners(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* binding = static_cast<ViewBinding*>(data);
  if (event == WEBKIT_LOAD_COMMITTED)
    if (App* app = binding->platform->app()) app->events().forget(binding->label);
}

ViewBinding* bind_view(GtkPlatform& platform, WebKitWebView* view, const std::string& label) {
  auto* binding = new ViewBinding{&platform, label};
  g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_committed_forget_listeners), binding,
                        [](gpointer data, GClosure*) { delete static_cast<ViewBinding*>(data); }, GConnectFlags(0));
  return binding;
}

// ---------------------------------------------------------------------------------------
// The main webview: confined to the asset origin (framework/navigation_policy.h).

void apply(ViewBinding* binding, WebKitPolicyDecision* decision, NavigationVerdict verdict, const std::string& url) {
  if (verdict == NavigationVerdict::Proceed) return;
  if (decision) webkit_policy_decision_ignore(decision);
  if (verdict == NavigationVerdict::RefuseAndOpen)
    if (App* app = binding->platform->app()) (void)open_with_system(app->platform(), url);
}

gboolean on_main_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer data) {
  auto* binding = static_cast<ViewBinding*>(data);
  NavigationRequest request;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    request.kind = NavigationRequest::Kind::Response;
    request.url = uri ? uri : "";
    request.main_frame_main_resource = webkit_response_policy_decision_is_main_frame_main_resource(response);
  } else {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    request.kind = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? NavigationRequest::Kind::NewWindow
                                                                          : NavigationRequest::Kind::Navigation;
    request.url = uri_of(action);
    request.type = navigation_type(action);
    request.user_gesture = webkit_navigation_action_is_user_gesture(action);
  }
  const auto verdict = decide_main_webview_navigation(request);
  apply(binding, decision, verdict, request.url);
  return verdict == NavigationVerdict::Proceed ? FALSE : TRUE;
}

GtkWidget* on_main_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  NavigationRequest request;
  request.kind = NavigationRequest::Kind::CreateView;
  request.url = uri_of(action);
  request.type = navigation_type(action);
  request.user_gesture = webkit_navigation_action_is_user_gesture(action);
  apply(static_cast<ViewBinding*>(data), nullptr, decide_main_webview_navigation(request), request.url);
  return nullptr;
}

void on_main_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_STARTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (!main_webview_may_load(uri ? uri : "")) webkit_web_view_stop_loading(view);
}

gboolean on_main_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer) {
  return main_webview_shows_load_error(uri ? uri : "") ? FALSE : TRUE;
}

// ---------------------------------------------------------------------------------------
// A tab's webview: its spec's callbacks decide.

// Clipboard reads (DOM paste) are granted only where the tab's spec allows them.
gboolean on_child_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self) {
  const auto& spec = static_cast<GtkChildWebview*>(self)->spec();
  if (!WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return FALSE;
  const char* uri = webkit_web_view_get_uri(view);
  if (spec.allow_clipboard_read && spec.allow_clipboard_read(uri ? uri : ""))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

void on_child_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  const auto& spec = static_cast<GtkChildWebview*>(self)->spec();
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (spec.on_page_load)
    spec.on_page_load(spec.label, event == WEBKIT_LOAD_STARTED ? PageLoad::Started : PageLoad::Finished, uri ? uri : "");
}

void on_child_title(GObject* view, GParamSpec*, gpointer self) {
  const auto& spec = static_cast<GtkChildWebview*>(self)->spec();
  const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
  if (spec.on_title_changed) spec.on_title_changed(spec.label, title ? title : "");
}

gboolean on_child_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer self) {
  const auto& spec = static_cast<GtkChildWebview*>(self)->spec();
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  const std::string url =
      uri_of(webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    if (spec.on_new_window) spec.on_new_window(url);
    return TRUE;
  }
  if (spec.on_navigation && !spec.on_navigation(url)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* on_child_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  const auto& spec = static_cast<GtkChildWebview*>(self)->spec();
  if (spec.on_new_window) spec.on_new_window(uri_of(action));
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Downloads of tabs

struct DownloadBinding {
  std::function<void(const DownloadEvent&)> report;
  std::string url;
  bool failed = false;
};

void on_download_failed(WebKitDownload*, GError*, gpointer data) { static_cast<DownloadBinding*>(data)->failed = true; }

void on_download_finished(WebKitDownload* download, gpointer data) {
  auto* binding = static_cast<DownloadBinding*>(data);
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::Finished;
  event.url = binding->url;
  event.success = !binding->failed;
  if (const char* dest = webkit_download_get_destination(download)) {
    if (gchar* path = g_filename_from_uri(dest, nullptr, nullptr)) {
      event.path = path;
      g_free(path);
    } else if (dest[0] == '/') {
      event.path = dest;
    }
  }
  binding->report(event);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* platform = static_cast<GtkPlatform*>(data);
  WebKitWebView* view = webkit_download_get_web_view(download);
  auto record = view ? platform->webview_for(view) : nullptr;
  auto child = std::dynamic_pointer_cast<GtkChildWebview>(record ? platform->child_webview(record->label) : nullptr);
  if (!child || !child->spec().on_download) return;  // downloads outside tabs keep WebKit's defaults
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  auto* binding = new DownloadBinding{child->spec().on_download, uri ? uri : ""};
  binding->report(DownloadEvent{DownloadEvent::Kind::Requested, binding->url, std::nullopt, false});
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), binding);
  g_signal_connect_data(download, "finished", G_CALLBACK(on_download_finished), binding,
                        [](gpointer p, GClosure*) { delete static_cast<DownloadBinding*>(p); }, GConnectFlags(0));
}

}  // namespace

WebKitWebView* create_main_webview(GtkPlatform& platform, const WebviewOptions& options) {
  WebKitWebView* view = create_webview(platform, options);
  ViewBinding* binding = bind_view(platform, view, options.label);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_main_load_changed), binding);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_main_decide_policy), binding);
  g_signal_connect(view, "create", G_CALLBACK(on_main_create), binding);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_main_load_failed), binding);
  return view;
}

WebKitWebView* create_child_webview(GtkPlatform& platform, const WebviewOptions& options,
                                    const ChildWebviewSpec& spec) {
  WebKitWebView* view = create_webview(platform, options);
  bind_view(platform, view, options.label);
  add_user_scripts(view, spec.scripts);
  webkit_settings_set_javascript_can_access_clipboard(webkit_web_view_get_settings(view),
                                                      spec.clipboard_access ? TRUE : FALSE);
  disable_features(view, spec.disabled_features);
  return view;
}

void connect_child_signals(GtkChildWebview& child) {
  WebKitWebView* view = child.view();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_child_load_changed), &child);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_child_title), &child);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_child_decide_policy), &child);
  g_signal_connect(view, "create", G_CALLBACK(on_child_create), &child);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_child_permission_request), &child);
}

void connect_context_signals(GtkPlatform& platform, WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &platform);
}

// ---------------------------------------------------------------------------------------
// The platform's webview operations

Result<void> GtkPlatform::create_child_webview_impl(const std::string& window_label, ChildWebviewSpec spec) {
  auto window = main_window(window_label);
  if (!window) return make_error("window " + window_label + " not found");
  if (webview(spec.label)) return make_error("a webview with label " + spec.label + " already exists");
  WebviewOptions options;
  options.label = spec.label;
  options.window_label = window_label;
  options.controlled_by_automation = automation_;
  WebKitWebView* view = gtk::create_child_webview(*this, options, spec);
  const std::string url = spec.url;
  auto child = std::make_shared<GtkChildWebview>(*this, window_label, std::move(spec), view);
  add_child_webview(child);
  connect_child_signals(*child);
  window->add_child(GTK_WIDGET(view));
  gtk_widget_hide(GTK_WIDGET(view));
  webkit_web_view_load_uri(view, url.c_str());
  return ok();
}

void GtkPlatform::evaluate_script_impl(const std::string& label, const std::string& script) {
  auto record = webview(label);
  if (!record) return;
  webkit_web_view_evaluate_javascript(record->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void GtkPlatform::focus_window_page_impl(const std::string& window_label) {
  if (auto record = webview(window_label)) gtk_widget_grab_focus(GTK_WIDGET(record->view));
}

std::optional<std::string> GtkPlatform::page_url_impl(const std::string& label) {
  auto record = webview(label);
  const char* uri = record ? webkit_web_view_get_uri(record->view) : nullptr;
  if (!uri) return std::nullopt;
  return std::string(uri);
}

void GtkPlatform::reload_page_impl(const std::string& label) {
  if (auto record = webview(label)) webkit_web_view_reload(record->view);
}

void GtkPlatform::paste_into_impl(const std::string& label) {
  if (auto record = webview(label)) webkit_web_view_execute_editing_command(record->view, WEBKIT_EDITING_COMMAND_PASTE);
}

bool GtkPlatform::has_webkit_feature_impl(const std::string& name) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  bool found = false;
  for (gsize i = 0; features && i < webkit_feature_list_get_length(features); ++i) {
    const char* id = webkit_feature_get_identifier(webkit_feature_list_get(features, i));
    if (id && name == id) {
      found = true;
      break;
    }
  }
  if (features) webkit_feature_list_unref(features);
  return found;
}

void GtkPlatform::set_web_context(WebKitWebContext* context) {
  context_ = GObjectPtr<WebKitWebContext>::ref(context);
  connect_context_signals(*this, context);
}

}  // namespace vexaro::fw::gtk
