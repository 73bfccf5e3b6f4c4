/* The anchor the benchmarks hold the program against: the least a WebKitGTK program can be.
 * A GtkWindow holding WebKitWebViews and nothing else (no menu, no website-data manager of
 * its own, no scheme, no script). The benchmarks compile it on first use.
 *
 *   bare_window [--size WxH] [--title T] URL [URL...]
 *
 * One URL: one view fills the window. Several URLs: one view each, in a GtkStack, the
 * first one shown, under a row of native buttons (GtkStackSwitcher) that show them; then
 * each line "show N" read from standard input shows view N natively
 * (gtk_stack_set_visible_child, no transition), as a tabbed program switching retained
 * views does, and so do Control-Tab and Control-Shift-Tab (the next and the previous
 * view) and a click on a button. The line "where" answers "button N X Y" for each
 * button's centre and "view X Y W H" for the views' area, on the screen. The program
 * prints "loaded N <wall ms>" when view N's load finishes and "shown N <wall ms>" just
 * before it switches (from a line or a key), and ends when its window is closed or
 * standard input reaches its end. A URL "-" is left blank (about:blank).
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

static GtkWidget *stack;
static GtkWidget *switcher;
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

static void show_view(guint n) {
  printf("shown %u %.3f\n", n, wall_ms());
  fflush(stdout);
  gtk_stack_set_visible_child(GTK_STACK(stack), g_ptr_array_index(views, n));
}

static guint shown_view(void) {
  GtkWidget *child = gtk_stack_get_visible_child(GTK_STACK(stack));
  for (guint i = 0; i < views->len; i++)
    if (g_ptr_array_index(views, i) == child) return i;
  return 0;
}

static gboolean on_key(GtkWidget *window, GdkEventKey *event, gpointer data) {
  (void)window;
  (void)data;
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (mods == GDK_CONTROL_MASK && event->keyval == GDK_KEY_Tab) {
    show_view((shown_view() + 1) % views->len);
    return TRUE;
  }
  if (mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && event->keyval == GDK_KEY_ISO_Left_Tab) {
    show_view((shown_view() + views->len - 1) % views->len);
    return TRUE;
  }
  return FALSE;
}

/* Where a widget lies on the screen. */
static void print_place(const char *what, GtkWidget *widget, int centre) {
  GtkAllocation a;
  int x = 0, y = 0, ox = 0, oy = 0;
  GtkWidget *top = gtk_widget_get_toplevel(widget);
  gtk_widget_get_allocation(widget, &a);
  gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  if (centre) printf("%s %d %d\n", what, ox + x + a.width / 2, oy + y + a.height / 2);
  else printf("%s %d %d %d %d\n", what, ox + x, oy + y, a.width, a.height);
}

static void print_places(void) {
  GList *buttons = gtk_container_get_children(GTK_CONTAINER(switcher));
  int n = 0;
  for (GList *b = buttons; b; b = b->next) {
    char what[32];
    snprintf(what, sizeof what, "button %d", n++);
    print_place(what, b->data, 1);
  }
  g_list_free(buttons);
  print_place("view", stack, 0);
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
  if (line && sscanf(line, "show %d", &n) == 1 && n >= 0 && (guint)n < views->len) show_view(n);
  else if (line && strncmp(line, "where", 5) == 0) print_places();
  g_free(line);
  return G_SOURCE_CONTINUE;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  int width = 1280, height = 800;
  const char *title = "bare";
  gboolean maximize = FALSE;
  int first = 1;
  while (first < argc && strncmp(argv[first], "--", 2) == 0) {
    if (strcmp(argv[first], "--maximize") == 0) {
      maximize = TRUE;
      first += 1;
      continue;
    }
    if (first + 1 >= argc) break;
    if (strcmp(argv[first], "--size") == 0) sscanf(argv[first + 1], "%dx%d", &width, &height);
    else if (strcmp(argv[first], "--title") == 0) title = argv[first + 1];
    first += 2;
  }
  if (first >= argc) {
    fprintf(stderr, "usage: bare_window [--size WxH] [--maximize] [--title T] URL [URL...]\n");
    return 2;
  }
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  if (maximize) gtk_window_maximize(GTK_WINDOW(window));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  stack = gtk_stack_new();
  gtk_stack_set_transition_type(GTK_STACK(stack), GTK_STACK_TRANSITION_TYPE_NONE);
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  if (argc - first > 1) {
    switcher = gtk_stack_switcher_new();
    gtk_stack_switcher_set_stack(GTK_STACK_SWITCHER(switcher), GTK_STACK(stack));
    gtk_box_pack_start(GTK_BOX(box), switcher, FALSE, FALSE, 0);
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), NULL);
  }
  gtk_box_pack_start(GTK_BOX(box), stack, TRUE, TRUE, 0);
  views = g_ptr_array_new();
  for (int i = first; i < argc; i++) {
    GtkWidget *view = webkit_web_view_new();
    char name[16];
    snprintf(name, sizeof name, "%d", i - first);
    g_ptr_array_add(views, view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), GINT_TO_POINTER(i - first));
    gtk_stack_add_titled(GTK_STACK(stack), view, name, name);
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
