#include "framework/gtk/gtk_platform.h"

#include "framework/gtk/bridge.h"
#include "framework/gtk/child_webview.h"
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

Result<void> GtkPlatform::create_child_webview(const std::string& window_label, ChildWebviewSpec spec) {
  std::shared_ptr<MainWindow> window;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window_label);
    if (it != windows_.end()) window = it->second;
  }
  if (!window) return make_error("window " + window_label + " not found");
  {
    std::lock_guard lock(mutex_);
    if (webviews_.count(spec.label)) return make_error("a webview with label " + spec.label + " already exists");
  }
  WebviewOptions options;
  options.label = spec.label;
  options.window_label = window_label;
  WebKitWebView* view = create_webview(options);
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  for (const auto& s : spec.scripts) {
    WebKitUserScript* script = webkit_user_script_new(
        s.source.c_str(),
        s.frames == ScriptFrames::TopOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
  webkit_settings_set_javascript_can_access_clipboard(webkit_web_view_get_settings(view),
                                                      spec.clipboard_access ? TRUE : FALSE);
  if (!spec.disabled_features.empty()) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; features && i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* feature = webkit_feature_list_get(features, i);
      const char* id = webkit_feature_get_identifier(feature);
      for (const auto& name : spec.disabled_features)
        if (id && name == id) webkit_settings_set_feature_enabled(webkit_web_view_get_settings(view), feature, FALSE);
    }
    if (features) webkit_feature_list_unref(features);
  }
  const std::string url = spec.url;
  auto child = std::make_shared<GtkChildWebview>(*this, window_label, std::move(spec), view);
  {
    std::lock_guard lock(mutex_);
    children_.push_back(child);
  }
  child->connect();
  window->add_child(GTK_WIDGET(view));
  gtk_widget_hide(GTK_WIDGET(view));
  webkit_web_view_load_uri(view, url.c_str());
  return ok();
}

namespace {
struct DownloadBinding {
  std::function<void(const DownloadEvent&)> report;
  std::string url;
  bool failed = false;
};

std::string download_url(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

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
  auto child = record ? platform->child_webview(record->label) : nullptr;
  auto* gtk_child = dynamic_cast<GtkChildWebview*>(child.get());
  if (!gtk_child || !gtk_child->spec().on_download) return;  // downloads outside tabs keep WebKit's defaults
  auto* binding = new DownloadBinding{gtk_child->spec().on_download, download_url(download)};
  binding->report(DownloadEvent{DownloadEvent::Kind::Requested, binding->url, std::nullopt, false});
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), binding);
  g_signal_connect_data(download, "finished", G_CALLBACK(on_download_finished), binding,
                        [](gpointer p, GClosure*) { delete static_cast<DownloadBinding*>(p); }, GConnectFlags(0));
}
}  // namespace

void GtkPlatform::set_web_context(WebKitWebContext* context) {
  context_ = GObjectPtr<WebKitWebContext>::ref(context);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), this);
}

std::shared_ptr<ChildWebview> GtkPlatform::child_webview(const std::string& label) {
  std::lock_guard lock(mutex_);
  for (const auto& c : children_)
    if (c->label() == label) return c;
  return nullptr;
}

std::vector<std::shared_ptr<ChildWebview>> GtkPlatform::child_webviews(const std::string& window_label) {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<ChildWebview>> out;
  for (const auto& c : children_)
    if (c->window_label() == window_label) out.push_back(c);
  return out;
}

std::optional<Rect> GtkPlatform::child_bounds(GtkWidget* widget) {
  std::lock_guard lock(mutex_);
  for (const auto& c : children_)
    if (GTK_WIDGET(c->view()) == widget) return c->bounds();
  return std::nullopt;
}

void GtkPlatform::forget_child_webview(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    for (auto it = children_.begin(); it != children_.end(); ++it) {
      if ((*it)->label() == label) {
        // Released on the main thread after the current callback.
        post_to_main([gone = *it] {});
        children_.erase(it);
        break;
      }
    }
  }
  forget_webview(label);
}

void GtkPlatform::focus_window_page(const std::string& window_label) {
  post_to_main([this, window_label] {
    if (auto record = webview(window_label)) gtk_widget_grab_focus(GTK_WIDGET(record->view));
  });
}

namespace {
struct DialogBinding {
  std::function<void(bool)> on_answer;
};

void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* binding = static_cast<DialogBinding*>(data);
  const bool confirmed = response == GTK_RESPONSE_ACCEPT;
  auto answer = std::move(binding->on_answer);
  delete binding;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // The answer runs on a thread of its own, never inside the toolkit's callback.
  std::thread([answer = std::move(answer), confirmed] { answer(confirmed); }).detach();
}
}  // namespace

void GtkPlatform::show_message_dialog(const std::string& window_label, MessageDialogSpec spec,
                                      std::function<void(bool)> on_answer) {
  std::shared_ptr<MainWindow> window;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window_label);
    if (it != windows_.end()) window = it->second;
  }
  GtkWindow* parent = window ? window->gtk_window() : nullptr;
  // The text is given through "%s" so that page-controlled titles are never markup.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", spec.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), spec.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), spec.confirm_label.c_str(), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), new DialogBinding{std::move(on_answer)});
  gtk_widget_show(dialog);
}

Result<void> GtkPlatform::reveal_file(const std::string& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    std::string message = error ? error->message : "not a path";
    if (error) g_error_free(error);
    return make_error(message);
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  bool shown = false;
  if (bus) {
    const gchar* uris[] = {uri, nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) {
      shown = true;
      g_variant_unref(reply);
    }
    g_object_unref(bus);
  }
  g_free(uri);
  if (shown) return ok();
  // No file manager answers on the bus: open the folder instead.
  gchar* folder = g_path_get_dirname(path.c_str());
  gchar* folder_uri = g_filename_to_uri(folder, nullptr, nullptr);
  g_free(folder);
  if (!folder_uri) return make_error("no folder to open");
  auto r = launch_default_for_uri(folder_uri);
  g_free(folder_uri);
  return r;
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
