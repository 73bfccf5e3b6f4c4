// The player bundle in a bare WebKitGTK webview, hosted the way the launcher and the
// previewer host it:
//   player_probe [--global JSON] [--bundle DIR] [--previewed FILE] [--screenshot PNG]
//                [--settle MS] [--second-screenshot PNG] [--hold MS] [--after-ready JS]
//                [--no-handler] [--timeout S] URL
// --global      JSON assigned to window.__VEXARO_QUICKLOOK__ at document start (top frame);
//               refusals of the page's content security policy collect in window.__violations
// --bundle      serve the vexaro-quicklook scheme: the bundle's files by path, and
// --previewed   the previewed file under /__previewed__/ (whole files, status 200, 404 else)
// --screenshot  after "ready", wait --settle ms (default 1500) and save the window as PNG
// --second-screenshot  --hold ms (default 3000) after the first screenshot, save another
// --after-ready an async function body run in the page after "ready"; its JSON result is printed
// --no-handler  install no "quicklook" message handler (as in a launcher tab)
// Prints one line per posted message ("message {...}"), "result {...}" for --after-ready and
// "screenshot PATH"; exits 0 once "ready" or "error" has been handled (or, with --no-handler,
// once the --after-ready function has answered), 1 when that takes longer than --timeout.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;

struct Options {
  std::string url;
  std::string global_json;
  bool has_global = false;
  std::string bundle;
  std::string previewed;
  std::string screenshot;
  int settle_ms = 1500;
  std::string after_ready;
  std::string second_screenshot;
  int hold_ms = 3000;
  bool handler = true;
  int timeout_s = 60;
};

Options options;
GtkWidget* window = nullptr;
WebKitWebView* view = nullptr;
int exit_code = 1;
bool finishing = false;

void finish(int code) {
  exit_code = code;
  gtk_main_quit();
}

const char* content_type_for(const std::string& path) {
  static const struct {
    const char* suffix;
    const char* type;
  } kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".json", "application/json; charset=utf-8"},
      {".wasm", "application/wasm"},         {".png", "image/png"},
      {".svg", "image/svg+xml"},
  };
  for (const auto& t : kTypes) {
    const size_t n = std::strlen(t.suffix);
    if (path.size() >= n && path.compare(path.size() - n, n, t.suffix) == 0) return t.type;
  }
  return "application/octet-stream";
}

void answer_not_found(WebKitURISchemeRequest* request) {
  GInputStream* empty = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
  webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(empty);
}

// Small files of a test: read on the spot.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  std::string file;
  static const std::string kPreviewed = "/__previewed__/";
  if (path.rfind(kPreviewed, 0) == 0) {
    file = options.previewed;
  } else if (path.find("..") == std::string::npos) {
    file = options.bundle + (path.empty() || path == "/" ? std::string("/index.html") : path);
  }
  gchar* contents = nullptr;
  gsize length = 0;
  if (file.empty() || !g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR) ||
      !g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
    std::fprintf(stderr, "player_probe: 404 %s\n", path.c_str());
    answer_not_found(request);
    return;
  }
  GBytes* bytes = g_bytes_new_take(contents, length);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, content_type_for(file));
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

bool write_screenshot(const std::string& path) {
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gtk_widget_get_window(window), 0, 0, kWidth, kHeight);
  GError* error = nullptr;
  const bool saved = pixbuf && gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  if (!saved) std::fprintf(stderr, "player_probe: screenshot failed: %s\n", error ? error->message : "no pixels");
  g_clear_error(&error);
  if (pixbuf) g_object_unref(pixbuf);
  return saved;
}

gboolean save_second_screenshot(gpointer) {
  if (!write_screenshot(options.second_screenshot)) {
    finish(1);
    return G_SOURCE_REMOVE;
  }
  std::printf("screenshot %s\n", options.second_screenshot.c_str());
  std::fflush(stdout);
  finish(0);
  return G_SOURCE_REMOVE;
}

gboolean save_screenshot(gpointer) {
  if (!write_screenshot(options.screenshot)) {
    finish(1);
    return G_SOURCE_REMOVE;
  }
  std::printf("screenshot %s\n", options.screenshot.c_str());
  std::fflush(stdout);
  if (options.second_screenshot.empty()) {
    finish(0);
  } else {
    // Time for the test to act on the window (a drag) before the second picture.
    g_timeout_add(options.hold_ms, save_second_screenshot, nullptr);
  }
  return G_SOURCE_REMOVE;
}

void after_ready_done(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    std::printf("result {\"exception\":\"%s\"}\n", error ? error->message : "unknown");
    g_clear_error(&error);
  } else {
    char* json = jsc_value_to_json(value, 0);
    std::printf("result %s\n", json ? json : "null");
    g_free(json);
    g_object_unref(value);
  }
  std::fflush(stdout);
  if (options.screenshot.empty()) {
    finish(0);
  } else {
    g_timeout_add(options.settle_ms, save_screenshot, nullptr);
  }
}

void run_follow_ups() {
  if (finishing) return;
  finishing = true;
  if (!options.after_ready.empty()) {
    webkit_web_view_call_async_javascript_function(view, options.after_ready.c_str(), -1, nullptr, nullptr, nullptr,
                                                   nullptr, after_ready_done, nullptr);
  } else if (!options.screenshot.empty()) {
    g_timeout_add(options.settle_ms, save_screenshot, nullptr);
  } else {
    finish(0);
  }
}

void on_quicklook_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* json = jsc_value_to_json(value, 0);
  std::printf("message %s\n", json ? json : "null");
  std::fflush(stdout);
  g_free(json);
  if (!jsc_value_is_object(value)) return;
  JSCValue* type = jsc_value_object_get_property(value, "type");
  char* text = jsc_value_is_string(type) ? jsc_value_to_string(type) : nullptr;
  g_object_unref(type);
  const std::string kind = text ? text : "";
  g_free(text);
  if (kind == "ready") {
    run_follow_ups();
  } else if (kind == "error" && !finishing) {
    finishing = true;
    finish(0);
  }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  // Without a handler nothing tells when the file is shown: the follow-up waits in the page.
  if (event == WEBKIT_LOAD_FINISHED && !options.handler) run_follow_ups();
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer) {
  std::fprintf(stderr, "player_probe: load of %s failed: %s\n", uri, error->message);
  return FALSE;
}

gboolean give_up(gpointer) {
  std::fprintf(stderr, "player_probe: nothing within %d seconds\n", options.timeout_s);
  finish(1);
  return G_SOURCE_REMOVE;
}

bool parse(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--no-handler") {
      options.handler = false;
    } else if (arg == "--global" && has_value) {
      options.global_json = argv[++i];
      options.has_global = true;
    } else if (arg == "--bundle" && has_value) {
      options.bundle = argv[++i];
    } else if (arg == "--previewed" && has_value) {
      options.previewed = argv[++i];
    } else if (arg == "--screenshot" && has_value) {
      options.screenshot = argv[++i];
    } else if (arg == "--settle" && has_value) {
      options.settle_ms = std::atoi(argv[++i]);
    } else if (arg == "--second-screenshot" && has_value) {
      options.second_screenshot = argv[++i];
    } else if (arg == "--hold" && has_value) {
      options.hold_ms = std::atoi(argv[++i]);
    } else if (arg == "--after-ready" && has_value) {
      options.after_ready = argv[++i];
    } else if (arg == "--timeout" && has_value) {
      options.timeout_s = std::atoi(argv[++i]);
    } else if (arg.rfind("--", 0) != 0 && options.url.empty()) {
      options.url = arg;
    } else {
      return false;
    }
  }
  return !options.url.empty();
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (!parse(argc, argv)) {
    std::fprintf(stderr, "usage: player_probe [--global JSON] [--bundle DIR] [--previewed FILE] "
                         "[--screenshot PNG] [--settle MS] [--second-screenshot PNG] [--hold MS] [--after-ready JS] "
                         "[--no-handler] [--timeout S] URL\n");
    return 2;
  }
  WebKitWebContext* context = webkit_web_context_get_default();
  if (!options.bundle.empty()) {
    webkit_web_context_register_uri_scheme(context, "vexaro-quicklook", on_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "vexaro-quicklook");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vexaro-quicklook");
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  {
    // Records content-security-policy refusals for the checks after "ready".
    std::string source =
        "window.__violations = []; document.addEventListener('securitypolicyviolation', "
        "(e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));";
    if (options.has_global) source += "window.__VEXARO_QUICKLOOK__ = " + options.global_json + ";";
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  if (options.handler) {
    g_signal_connect(content, "script-message-received::quicklook", G_CALLBACK(on_quicklook_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "quicklook");
  }

  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "web-context",
                                      context, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, options.url.c_str());
  g_timeout_add_seconds(options.timeout_s, give_up, nullptr);
  gtk_main();
  gtk_widget_destroy(window);
  return exit_code;
}
