#include "quicklook/preview_window.h"

#include <string_view>

#include "quicklook/embedded.h"

namespace vexaro::quicklook {
namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;

class MainLoopTimer final : public BootTimer {
 public:
  MainLoopTimer(std::chrono::milliseconds delay, std::function<void()> fire) : fire_(std::move(fire)) {
    source_ = g_timeout_add(static_cast<guint>(delay.count()), &MainLoopTimer::on_fire, this);
  }
  ~MainLoopTimer() override {
    if (source_) g_source_remove(source_);
  }

 private:
  static gboolean on_fire(gpointer data) {
    auto* self = static_cast<MainLoopTimer*>(data);
    self->source_ = 0;
    // The callback may destroy this timer; nothing of it is touched afterwards.
    auto fire = std::move(self->fire_);
    fire();
    return G_SOURCE_REMOVE;
  }

  std::function<void()> fire_;
  guint source_ = 0;
};

// Runs `fn` on the main loop, from any thread.
void post_to_main(std::function<void()> fn) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The scheme of a URI, lower-cased ("" when there is none).
std::string uri_scheme(const char* uri) {
  if (!uri) return {};
  const std::string_view text(uri);
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(text.substr(0, colon));
  for (auto& c : scheme) c = g_ascii_tolower(c);
  return scheme;
}

// What a frame of the preview may navigate to: the player's own scheme, and the local
// documents a page makes itself. Nothing the preview shows comes from the network.
bool navigation_allowed(const char* uri) {
  const std::string scheme = uri_scheme(uri);
  return scheme == kScheme || scheme == "about" || scheme == "blob" || scheme == "data";
}

std::optional<std::string> text_property(JSCValue* object, const char* key) {
  JSCValue* value = jsc_value_object_get_property(object, key);
  std::optional<std::string> text;
  if (jsc_value_is_string(value)) {
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    text = std::string(data ? data : "", size);
    g_bytes_unref(bytes);
  }
  g_object_unref(value);
  return text;
}

// Answers with `body` of `length` bytes (the reference to the stream stays the caller's).
void finish_with(WebKitURISchemeRequest* request, guint status, const char* reason, GInputStream* body,
                 std::uint64_t length, const std::string& content_type) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, static_cast<gint64>(length));
  webkit_uri_scheme_response_set_status(response, status, reason);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
  }
  soup_message_headers_replace(headers, "Content-Length", std::to_string(length).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// The same icon as the launcher's window: the one built into the program, so that it shows
// whether or not the icon theme has the program's icon.
void set_window_icon(GtkWindow* window) {
  const std::string_view rgba = window_icon_rgba();
  constexpr int stride = kWindowIconSize * 4;
  if (rgba.size() != static_cast<std::size_t>(stride) * kWindowIconSize) return;
  GBytes* bytes = g_bytes_new_static(rgba.data(), rgba.size());
  GdkPixbuf* icon =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize, kWindowIconSize, stride);
  g_bytes_unref(bytes);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
}

}  // namespace

// The web context may outlive the window inside WebKit; its scheme callback reaches the
// window through this, which the window empties when it goes.
struct PreviewWindow::SchemeBinding {
  PreviewWindow* window;
};

PreviewWindow::PreviewWindow(const std::string& title, std::shared_ptr<Log> log) : log_(std::move(log)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), kWidth, kHeight);
  set_window_icon(GTK_WINDOW(window_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
}

PreviewWindow::~PreviewWindow() {
  if (binding_) binding_->window = nullptr;
  if (context_) g_signal_handlers_disconnect_by_data(context_.get(), this);
  if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  handler_.reset();  // answers still on their way are dropped
  requests_.clear();
  if (stage_) gtk_widget_destroy(stage_);
  gtk_widget_destroy(window_);
}

void PreviewWindow::show() {
  if (stage_) {
    // The page has been drawing off screen; it moves into the window as it is.
    g_object_ref(view_);
    gtk_container_remove(GTK_CONTAINER(stage_), GTK_WIDGET(view_));
    gtk_widget_set_size_request(GTK_WIDGET(view_), -1, -1);  // the window may be made smaller
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_object_unref(view_);
    gtk_widget_destroy(stage_);
    stage_ = nullptr;
  }
  gtk_widget_show(window_);
}

void PreviewWindow::load_player(const PlayerPage& page) {
  // A context of its own, keeping nothing on disk, its web process in WebKit's sandbox.
  context_ = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
  webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
  binding_ = new SchemeBinding{this};
  webkit_web_context_register_uri_scheme(context_.get(), std::string(kScheme).c_str(), on_scheme_request, binding_,
                                         [](gpointer data) { delete static_cast<SchemeBinding*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
  g_signal_connect(context_.get(), "download-started", G_CALLBACK(on_download_started), this);

  handler_ = std::make_unique<SchemeHandler>(
      page.bundle_root, page.previewed_file, log_, post_to_main,
      [this](SchemeHandler::TaskId id, const SchemeAnswer& answer) { deliver(id, answer); });

  content_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  const std::string bridge(console_bridge_script());
  for (const std::string* source : {&page.info_script, &bridge}) {
    WebKitUserScript* script = webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_.get(), script);
    webkit_user_script_unref(script);
  }
  g_signal_connect(content_.get(), "script-message-received::quicklook", G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content_.get(), "quicklook");

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                       content_.get(), nullptr));
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view_, &clear);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // Until the preview is shown the page lives in an off-screen window of the same size: a
  // page in an unmapped window counts as hidden and gets no animation frames, and a player
  // that boots after its first frame would never boot.
  stage_ = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(stage_), kWidth, kHeight);
  gtk_widget_set_size_request(GTK_WIDGET(view_), kWidth, kHeight);
  gtk_container_add(GTK_CONTAINER(stage_), GTK_WIDGET(view_));
  gtk_widget_show_all(stage_);

  WebKitURIRequest* request = webkit_uri_request_new(std::string(kRootUrl).c_str());
  webkit_web_view_load_request(view_, request);
  g_object_unref(request);
}

std::unique_ptr<BootTimer> PreviewWindow::start_timer(std::chrono::milliseconds delay, std::function<void()> fire) {
  return std::make_unique<MainLoopTimer>(delay, std::move(fire));
}

void PreviewWindow::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* binding = static_cast<SchemeBinding*>(data);
  if (binding->window) binding->window->serve(request);
}

void PreviewWindow::serve(WebKitURISchemeRequest* request) {
  if (!handler_) return;
  const SchemeHandler::TaskId id = next_task_++;
  requests_.emplace(id, GObjectPtr<WebKitURISchemeRequest>::ref(request));
  handler_->start(id, webkit_uri_scheme_request_get_uri(request));
}

void PreviewWindow::deliver(SchemeHandler::TaskId id, const SchemeAnswer& answer) {
  const auto it = requests_.find(id);
  if (it == requests_.end()) return;
  const GObjectPtr<WebKitURISchemeRequest> held = std::move(it->second);
  requests_.erase(it);
  WebKitURISchemeRequest* request = held.get();
  switch (answer.kind) {
    case SchemeAnswer::Kind::File: {
      const auto body = GObjectPtr<GInputStream>::adopt(file_body_stream_new(answer.file, log_));
      finish_with(request, 200, "OK", body.get(), answer.file->length, answer.content_type);
      break;
    }
    case SchemeAnswer::Kind::NotFound: {
      const auto empty = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new());
      finish_with(request, 404, "Not Found", empty.get(), 0, {});
      break;
    }
    case SchemeAnswer::Kind::Failure: {
      GError* error = g_error_new_literal(g_quark_from_static_string("vexaro-quicklook-error"), 1,
                                          answer.failure.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      break;
    }
  }
}

void PreviewWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<PreviewWindow*>(data);
  if (!self->controller_) return;
  JSCValue* body = webkit_javascript_result_get_js_value(result);
  // A dictionary: an object that is neither an array nor a function.
  if (!jsc_value_is_object(body) || jsc_value_is_array(body) || jsc_value_is_function(body)) return;
  PostedFields fields;
  for (const char* key : {"type", "level", "message"})
    if (jsc_value_object_has_property(body, key)) fields.emplace(key, text_property(body, key));
  if (const auto message = parse_page_message(fields)) self->controller_->on_page_message(*message);
}

void PreviewWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<PreviewWindow*>(data);
  if (event == WEBKIT_LOAD_STARTED) self->load_failed_ = false;
  // WebKitGTK also reports a failed load as finished; only a load that worked counts.
  if (event == WEBKIT_LOAD_FINISHED && !self->load_failed_ && self->controller_)
    self->controller_->on_navigation_finished();
}

gboolean PreviewWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar*, GError* error, gpointer data) {
  auto* self = static_cast<PreviewWindow*>(data);
  self->load_failed_ = true;
  const std::string description = error && error->message ? error->message : "";
  if (self->controller_) {
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED)
      self->controller_->on_provisional_navigation_failed(description);
    else
      self->controller_->on_navigation_failed(description);
  }
  return TRUE;  // no error page: the panel shows what the page got to
}

void PreviewWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* self = static_cast<PreviewWindow*>(data);
  if (self->controller_) self->controller_->on_web_process_terminated();
}

gboolean PreviewWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (navigation_allowed(uri)) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void PreviewWindow::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

gboolean PreviewWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<PreviewWindow*>(data);
  if (self->close_requested_) self->close_requested_();
  return TRUE;  // the window goes with the program
}

}  // namespace vexaro::quicklook
