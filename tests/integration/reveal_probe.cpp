// Showing a downloaded file through the GTK backend, on the session bus it is given:
//   reveal_probe answered   a file manager answers ShowItems
//   reveal_probe silent     a file manager takes the call and never answers
//   reveal_probe absent     no file manager on the bus
// The folder falls back to the desktop's handler for folders, a stub this probe installs
// in $XDG_DATA_HOME that writes the URI it was given to $REVEAL_OPENED. Prints
// {"shown": [...], "opened": "...", "ticks": n, "elapsedMs": n}, where ticks counts a
// 20 ms timer of the main loop while it waited.
#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/access.h"
#include "framework/app.h"
#include "framework/gtk/gtk_platform.h"
#include "framework/json.h"

namespace {

using namespace vexaro;
namespace fs = std::filesystem;

// Asks the platform to reveal one temporary file while this process plays the desktop around it,
// then prints what was seen. In the modes with a file manager, a second bus connection owns the
// file manager's name and on_method stores the URIs it gets in Probe; the folder handler leaves
// its URI in a file instead. main puts both in place before the call, since the reveal may reach
// them at once, then runs a loop in which one timer counts ticks and another polls for the result
// the mode ends on.
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

// Reached through raw pointers from the D-Bus callback and the tick and wait timers, so it must
// outlive the loop. All of these run on the main thread, which is why there is no lock.
struct Probe {
  std::string mode;
  std::vector<std::string> shown;
  std::vector<GDBusMethodInvocation*> held;  // calls left unanswered
  int ticks = 0;
};

void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  // GDBus itself rejects methods missing from the introspection data and arguments of the wrong
  // type, so child 0 below is an array of strings.
  if (g_strcmp0(method, "ShowItems") != 0) return;
  GVariant* uris = g_variant_get_child_value(parameters, 0);
  gsize n = 0;
  // Only the array is allocated here; the strings still belong to `uris`. They are therefore
  // copied into `shown` before the variant is released, and the array is freed with g_free rather
  // than g_strfreev.
  const gchar** list = g_variant_get_strv(uris, &n);
  for (gsize i = 0; i < n; ++i) probe->shown.emplace_back(list[i]);
  g_free(list);
  g_variant_unref(uris);
  // A null value sends the empty reply that fits a method without out arguments. In silent mode
  // the invocation is stored instead and no reply is sent, so the caller's call stays pending.
  if (probe->mode == "answered")
    g_dbus_method_invocation_return_value(invocation, nullptr);
  else
    probe->held.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
}

// A second connection to the bus plays the file manager.
GDBusConnection* serve_file_manager(Probe& probe) {
  GError* error = nullptr;
  // Connecting by address gives a private connection, where g_bus_get_sync would hand out the one
  // shared by the process. The message bus flag makes GDBus say Hello, without which the bus would
  // not accept the name request below.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GDBusConnection* bus = address ? g_dbus_connection_new_for_address_sync(
                                       address,
                                       GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                       nullptr, nullptr, &error)
                                 : nullptr;
  g_free(address);
  if (!bus) {
    std::fprintf(stderr, "reveal_probe: no session bus: %s\n", error ? error->message : "?");
    std::exit(2);
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
  // The object is registered before the name is requested, so a call that arrives as soon as the
  // name has an owner already finds it.
  g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, &probe,
                                    nullptr, nullptr);
  g_dbus_node_info_unref(info);
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.FileManager1", 0u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) {
    std::fprintf(stderr, "reveal_probe: cannot own the name: %s\n", error ? error->message : "?");
    std::exit(2);
  }
  g_variant_unref(reply);
  // The caller owns this reference; main drops it after the loop has ended.
  return bus;
}

std::string uri_of(const fs::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// The desktop's handler for folders: a stub that writes the URI it is given.
void install_folder_handler(const fs::path& root, const std::string& opened) {
  const char* data_home = g_getenv("XDG_DATA_HOME");
  const char* config_home = g_getenv("XDG_CONFIG_HOME");
  if (!data_home || !config_home) {
    std::fprintf(stderr, "reveal_probe: XDG_DATA_HOME and XDG_CONFIG_HOME must be set\n");
    std::exit(2);
  }
  const fs::path script = root / "open-folder.sh";
  // The stub writes to a ".part" file and renames it, because main takes the mere existence of
  // `opened` as the sign that the URI is complete. The URI is an argument to '%s' and not the
  // format itself, since escapes such as %20 would be read as conversions.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened << ".part' && mv '" << opened << ".part' '"
                        << opened << "'\n";
  // A file made by ofstream is not executable, and the desktop entry runs the script directly.
  fs::permissions(script, fs::perms::owner_all);
  fs::create_directories(fs::path(data_home) / "applications");
  std::ofstream(fs::path(data_home) / "applications" / "vexaro-test-folders.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test folders\nExec=" << script.string()
      << " %u\nMimeType=inode/directory;\nNoDisplay=true\n";
  fs::create_directories(config_home);
  // Makes the stub the default for inode/directory, the MIME type of folders.
  std::ofstream(fs::path(config_home) / "mimeapps.list")
      << "[Default Applications]\ninode/directory=vexaro-test-folders.desktop\n";
}

}  // namespace

int main(int argc, char** argv) {
  Probe probe;
  probe.mode = argc > 1 ? argv[1] : "";
  if (probe.mode != "answered" && probe.mode != "silent" && probe.mode != "absent") {
    std::fprintf(stderr, "usage: reveal_probe answered|silent|absent\n");
    return 2;
  }
  // The process id keeps runs at the same time out of each other's folders.
  const fs::path root = fs::temp_directory_path() / ("reveal-probe-" + std::to_string(::getpid()));
  fs::create_directories(root / "Downloads");
  // The space makes a missing or doubled URI escape show up in the report.
  const fs::path file = root / "Downloads" / "scene one.glb";
  std::ofstream(file) << "glTF";
  const std::string opened = (root / "opened").string();
  install_folder_handler(root, opened);
  GDBusConnection* file_manager = probe.mode == "absent" ? nullptr : serve_file_manager(probe);

  // Lives outside the block so that it can be printed after the platform and the app are gone.
  json report;
  {
    fw::gtk::GtkPlatform platform;
    const fw::AccessPolicy policy;
    fw::App app(platform, {}, policy);
    platform.attach(&app);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // A blocked main loop shows as missing ticks: one second of free running gives at most about
    // 50.
    g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
          ++static_cast<Probe*>(data)->ticks;
          return G_SOURCE_CONTINUE;
        },
        &probe);
    // `start` is set when `wait` is initialised, just before the call, and serves the time limit
    // and both durations in the report.
    struct Wait {
      Probe* probe;
      std::string opened;
      GMainLoop* loop;
      std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    } wait{&probe, opened, loop};
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
          auto* w = static_cast<Wait*>(data);
          // An answered call ends the wait as soon as the URIs arrive. The other modes wait for
          // the stub's file, so in silent mode a filled `shown` is not enough.
          const bool done = w->probe->mode == "answered" ? !w->probe->shown.empty() : fs::exists(w->opened);
          // Running out of time also just quits the loop. The report is still printed with exit
          // status 0, with "opened" empty and "elapsedMs" at 20000 or more.
          if (!done && std::chrono::steady_clock::now() - w->start < std::chrono::seconds(20)) return G_SOURCE_CONTINUE;
          g_main_loop_quit(w->loop);
          return G_SOURCE_REMOVE;
        },
        &wait);
    platform.reveal_file(file.string());  // on the main thread: the call itself never waits
    // Taken before the loop runs, so it shows how long reveal_file held the main thread, apart
    // from the time until the result came.
    const auto returned = std::chrono::steady_clock::now() - wait.start;
    g_main_loop_run(loop);
    platform.end_main_loop();
    std::string opened_uri;
    // Without the stub's file the string stays empty, which the report shows as "opened": "".
    if (std::ifstream in{opened}) std::getline(in, opened_uri);
    report = json{{"shown", probe.shown},
                  {"opened", opened_uri},
                  {"ticks", probe.ticks},
                  {"returnedMs", std::chrono::duration_cast<std::chrono::milliseconds>(returned).count()},
                  {"elapsedMs", std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - wait.start)
                                    .count()},
                  {"folder", uri_of(root / "Downloads")},
                  {"folderPath", (root / "Downloads").string()},
                  {"file", uri_of(file)}};
    g_main_loop_unref(loop);
  }
  for (auto* invocation : probe.held) g_object_unref(invocation);
  if (file_manager) g_object_unref(file_manager);
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing before the report is printed.
  fs::remove_all(root, ec);
  std::printf("%s\n", report.dump().c_str());
  return 0;
}
