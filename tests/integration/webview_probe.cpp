// A bare WebKitGTK webview for tests of injected scripts in the real engine:
//   webview_probe URL SCRIPT_FILE
// injects the script at document start into the top frame (as the launcher injects its
// page scripts), loads URL and prints the page's JSON.stringify(window.__probe) once it
// holds {"done": true, ...}. Exits 1 when that takes longer than 60 seconds.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

WebKitWebView* view = nullptr;
int exit_code = 1;
bool reported = false;  // several evaluations may be in flight; the first report counts

void on_probe(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    g_clear_error(&error);
    return;
  }
  char* text = jsc_value_to_string(value);
  const std::string report = text ? text : "";
  g_free(text);
  g_object_unref(value);
  if (reported || report.find("\"done\":true") == std::string::npos) return;
  reported = true;
  std::printf("%s\n", report.c_str());
  exit_code = 0;
  gtk_main_quit();
}

gboolean poll(gpointer) {
  webkit_web_view_evaluate_javascript(view, "JSON.stringify(window.__probe || {})", -1, nullptr, nullptr, nullptr,
                                      on_probe, nullptr);
  return G_SOURCE_CONTINUE;
}

gboolean give_up(gpointer) {
  std::fprintf(stderr, "webview_probe: no report within 60 seconds\n");
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: webview_probe URL SCRIPT_FILE\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  gchar* source = nullptr;
  if (!g_file_get_contents(argv[2], &source, nullptr, nullptr)) return 2;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_free(source);
  view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  g_object_unref(content);
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, argv[1]);
  g_timeout_add(200, poll, nullptr);
  g_timeout_add_seconds(60, give_up, nullptr);
  gtk_main();
  gtk_widget_destroy(window);
  return exit_code;
}
