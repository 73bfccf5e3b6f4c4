/* The anchor for the preview scheme's streaming: the least a WebKitGTK program can do to
 * serve a file through a custom URL scheme. A GtkWindow with one WebKitWebView; the scheme
 * "anchor" (registered secure and CORS-enabled, as the program registers its own) answers
 * every request with the GFileInputStream of g_file_read, as WebKitGTK's documentation
 * shows it, and the file's size as the length. The benchmarks compile it on first use.
 *
 *   scheme_anchor PAGE FILE
 *
 * anchor://bench/ serves PAGE (an HTML file); anchor://bench/data serves FILE. The program
 * ends when its window is closed.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char *page_path;
static const char *data_path;

static void on_request(WebKitURISchemeRequest *request, gpointer data) {
  (void)data;
  const char *path = webkit_uri_scheme_request_get_path(request);
  gboolean is_data = path && g_str_has_prefix(path, "/data");
  GFile *file = g_file_new_for_path(is_data ? data_path : page_path);
  GError *error = NULL;
  GFileInputStream *stream = g_file_read(file, NULL, &error);
  GFileInfo *info = stream ? g_file_input_stream_query_info(stream, G_FILE_ATTRIBUTE_STANDARD_SIZE, NULL, &error) : NULL;
  if (!info) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  } else {
    webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), g_file_info_get_size(info),
                                     is_data ? "application/octet-stream" : "text/html");
    g_object_unref(info);
  }
  if (stream) g_object_unref(stream);
  g_object_unref(file);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc != 3) {
    fprintf(stderr, "usage: scheme_anchor PAGE FILE\n");
    return 2;
  }
  page_path = argv[1];
  data_path = argv[2];
  WebKitWebContext *context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "anchor", on_request, NULL, NULL);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "anchor");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "anchor");

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GtkWidget *view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "anchor://bench/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
