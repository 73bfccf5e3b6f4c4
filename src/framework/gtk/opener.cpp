// The system opener of the GTK backend: URLs to the desktop's default handler, and files
// shown in the file manager. Nothing here waits on the session bus: the file manager is
// asked asynchronously and the folder is opened when it does not answer.
#include "framework/gtk/gtk_platform.h"
#include "framework/gtk/webview.h"
#include "support/log.h"
#include "support/unicode.h"

namespace vexaro::fw::gtk {
namespace {

constexpr int kShowItemsTimeoutMs = 5000;

struct RevealJob {
  std::string path;
  std::string uri;
};

void log_launch_failure(GObject*, GAsyncResult* result, gpointer data) {
  auto* folder_uri = static_cast<gchar*>(data);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
    log_line(std::string("could not open ") + folder_uri + ": " + (error ? error->message : "unknown error"));
    g_clear_error(&error);
  }
  g_free(folder_uri);
}

// No file manager answered on the bus: open the folder instead.
void open_folder(const RevealJob& job) {
  gchar* folder = g_path_get_dirname(job.path.c_str());
  gchar* folder_uri = g_filename_to_uri(folder, nullptr, nullptr);
  g_free(folder);
  if (!folder_uri) {
    log_line("no folder to open for " + job.path);
    return;
  }
  g_app_info_launch_default_for_uri_async(folder_uri, nullptr, nullptr, log_launch_failure, folder_uri);
}

void on_show_items(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RevealJob> job(static_cast<RevealJob*>(data));
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  open_folder(*job);
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RevealJob> job(static_cast<RevealJob*>(data));
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (!bus) {
    open_folder(*job);
    return;
  }
  const gchar* uris[] = {job->uri.c_str(), nullptr};
  GVariant* args = g_variant_new("(^ass)", uris, "");
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                         kShowItemsTimeoutMs, nullptr, on_show_items, job.release());
  g_object_unref(bus);
}

// A page's request waiting for the round trip that settles its press.
struct HandOver {
  GtkPlatform* platform;
  std::string url;
  OpenerGate::Turn turn;
};

void on_round_trip(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<HandOver> job(static_cast<HandOver*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  g_object_unref(view);
  // A page that did not answer (gone, or navigated away) hands nothing over.
  if (error) {
    g_error_free(error);
    return;
  }
  job->platform->settle_hand_over(job->turn, job->url);
}

}  // namespace

// The request claims the press now, in the order requests come; whether the press reached
// the top document alone is known once the page has answered a round trip, which it
// sends after every report of that press.
void GtkPlatform::hand_over_from_page_impl(const std::string& label, const std::string& url) {
  auto record = webview(label);
  if (!record) return;
  const auto turn = opener_gate_.claim(label);
  if (!turn) return;
  auto* job = new HandOver{this, url, *turn};
  // An empty function, run in the program's own world: only its answer matters.
  webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(g_object_ref(record->view)), "", 0, nullptr,
                                                 kInputWorld, nullptr, nullptr, on_round_trip, job);
}

void GtkPlatform::settle_hand_over(OpenerGate::Turn turn, const std::string& url) {
  if (!opener_gate_.honoured(turn)) return;
  if (auto opened = launch_default_for_uri_impl(url); !opened)
    log_line("Could not open " + echoed(url) + ": " + opened.error());
}

Result<void> GtkPlatform::launch_default_for_uri_impl(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return make_error(message);
  }
  return ok();
}

void GtkPlatform::reveal_file_impl(const std::string& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    log_line("could not reveal " + path + ": " + (error ? error->message : "not a path"));
    g_clear_error(&error);
    return;
  }
  auto* job = new RevealJob{path, uri};
  g_free(uri);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, job);
}

}  // namespace vexaro::fw::gtk
