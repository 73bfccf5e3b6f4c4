// A bare WebKitGTK webview for tests of injected scripts in the real engine:
//   webview_probe URL SCRIPT_FILE
// injects the script at document start into the top frame (as the launcher injects its
// page scripts), loads URL and prints the page's JSON.stringify(window.__probe) once it
// holds {"done": true, ...}. Exits 1 when that takes longer than 60 seconds.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "probe_report.h"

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
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  g_object_unref(content);
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, argv[1]);
  vexaro::testing::ProbeReport probe(view, "webview_probe",
                                     [](const std::string& report) { std::printf("%s\n", report.c_str()); });
  const bool reported = probe.run();
  gtk_widget_destroy(window);
  return reported ? 0 : 1;
}
