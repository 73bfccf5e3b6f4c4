// The exit paths of the GTK backend with a question open, in the real toolkit:
//   exit_probe destroy-window   the main window is destroyed while a message dialog of a
//                               worker is open (the dialog goes with its parent)
//   exit_probe quit-loop        the loop is quit while a message dialog and a file
//                               picker are open (as on SIGTERM)
// A worker asks the question and waits for its answer, then waits for the main thread
// once more; the application object joins it at exit. Prints
// {"answer": ..., "picker": ..., "afterEnd": ..., "exitMs": ...} where exitMs runs from
// the action to the end of the application object.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>

#include "framework/access.h"
#include "framework/app.h"
#include "framework/gtk/gtk_platform.h"
#include "framework/gtk/main_window.h"
#include "framework/json.h"

namespace {

using namespace vexaro;
using Clock = std::chrono::steady_clock;

// True once a toplevel of this type is on screen.
bool showing(GType type) {
  bool found = false;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = true;
  g_list_free(toplevels);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "destroy-window" && mode != "quit-loop") {
    std::fprintf(stderr, "usage: exit_probe destroy-window|quit-loop\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  Clock::time_point acted;
  json report;
  {
    fw::gtk::GtkPlatform platform;
    const fw::AccessPolicy policy;
    fw::App app(platform, {}, policy);
    platform.attach(&app);
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    platform.set_web_context(context);
    auto window = std::make_shared<fw::gtk::MainWindow>(platform, fw::WindowSpec{"main", "", "Probe"}, false);
    platform.add_main_window(window);

    std::promise<bool> answer;
    std::promise<std::string> picker;
    std::promise<std::string> after_end;
    app.spawn([&] {
      std::promise<bool> asked;
      platform.show_message_dialog("main", {"Unsaved changes", "One tab has unsaved changes.", "Discard", "Cancel"},
                                   [&](bool yes) { asked.set_value(yes); });
      const bool yes = asked.get_future().get();
      answer.set_value(yes);
      try {
        platform.run_on_main_and_wait([] { return 0; });
        after_end.set_value("ran");
      } catch (const fw::MainLoopEnded&) {
        after_end.set_value("MainLoopEnded");
      }
    });
    if (mode == "quit-loop")
      platform.show_open_files_dialog("main", {"Open", "files", {"glb"}, true}, [&](auto uris) {
        picker.set_value(uris ? "picked" : "cancelled");
      });
    else
      picker.set_value("not asked");

    // Acts once the question is on screen.
    struct Act {
      std::string mode;
      std::shared_ptr<fw::gtk::MainWindow> window;
      Clock::time_point* acted;
    } act{mode, window, &acted};
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
          auto* a = static_cast<Act*>(data);
          if (!showing(GTK_TYPE_MESSAGE_DIALOG)) return G_SOURCE_CONTINUE;
          *a->acted = Clock::now();
          if (a->mode == "destroy-window")
            a->window->destroy();
          else
            gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        &act);
    g_timeout_add_seconds(
        30,
        [](gpointer) -> gboolean {
          std::fprintf(stderr, "exit_probe: the question never showed\n");
          std::exit(1);
        },
        nullptr);
    window.reset();
    gtk_main();
    platform.end_main_loop();

    auto a = answer.get_future();
    auto p = picker.get_future();
    auto e = after_end.get_future();
    const auto limit = std::chrono::seconds(5);
    report = json{{"answer", a.wait_for(limit) == std::future_status::ready ? json(a.get()) : json("none")},
                  {"picker", p.wait_for(limit) == std::future_status::ready ? json(p.get()) : json("none")},
                  {"afterEnd", e.wait_for(limit) == std::future_status::ready ? json(e.get()) : json("none")}};
    g_object_unref(context);
  }  // the application object joins its threads here
  report["exitMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - acted).count();
  std::printf("%s\n", report.dump().c_str());
  return 0;
}
