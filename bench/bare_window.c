/* The anchor the benchmarks hold the program against: the least a WebKitGTK program can be.
 * A GtkWindow holding WebKitWebViews and nothing else (no menu, no website-data manager of
 * its own, no scheme, no script). The benchmarks compile it on first use.
 *
 *   bare_window [--size WxH] [--title T] URL [URL...]
 *
 * One URL: one view fills the window. Several URLs: one view each, in a GtkStack, the
 * first one shown; then each line "show N" read from standard input shows view N
 * natively (gtk_stack_set_visible_child, no transition), as a tabbed program switching
 * retained views does. The program prints "loaded N <wall ms>" when view N's load
 * finishes and "shown N <wall ms>" just before it switches, and ends when its window is
 * closed or standard input reaches its end. A URL "-" is left blank (about:blank).
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

static GtkWidget *stack;
static GPtrArray *views;

static double wall_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer index) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  (void)view;
  printf("loaded %d %.3f\n", GPOINTER_TO_INT(index), wall_ms());
  fflush(stdout);
}

static gboolean on_input(GIOChannel *channel, GIOCondition condition, gpointer data) {
  (void)condition;
  (void)data;
  gchar *line = NULL;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, NULL, NULL);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  int n = -1;
  if (line && sscanf(line, "show %d", &n) == 1 && n >= 0 && (guint)n < views->len) {
    printf("shown %d %.3f\n", n, wall_ms());
    fflush(stdout);
    gtk_stack_set_visible_child(GTK_STACK(stack), g_ptr_array_index(views, n));
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  int width = 1280, height = 800;
  const char *title = "bare";
  int first = 1;
  while (first < argc && strncmp(argv[first], "--", 2) == 0 && first + 1 < argc) {
    if (strcmp(argv[first], "--size") == 0) sscanf(argv[first + 1], "%dx%d", &width, &height);
    else if (strcmp(argv[first], "--title") == 0) title = argv[first + 1];
    first += 2;
  }
  if (first >= argc) {
    fprintf(stderr, "usage: bare_window [--size WxH] [--title T] URL [URL...]\n");
    return 2;
  }
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  stack = gtk_stack_new();
  gtk_stack_set_transition_type(GTK_STACK(stack), GTK_STACK_TRANSITION_TYPE_NONE);
  gtk_container_add(GTK_CONTAINER(window), stack);
  views = g_ptr_array_new();
  for (int i = first; i < argc; i++) {
    GtkWidget *view = webkit_web_view_new();
    g_ptr_array_add(views, view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), GINT_TO_POINTER(i - first));
    gtk_container_add(GTK_CONTAINER(stack), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), strcmp(argv[i], "-") == 0 ? "about:blank" : argv[i]);
  }
  gtk_widget_show_all(window);
  if (views->len > 1) {
    GIOChannel *in = g_io_channel_unix_new(0);
    g_io_add_watch(in, G_IO_IN | G_IO_HUP | G_IO_ERR, on_input, NULL);
  }
  gtk_main();
  return 0;
}
