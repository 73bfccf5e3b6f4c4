// vexaro-quicklook FILE: previews a 3D or splat file with the player bundle in a window of
// its own. The window appears once the page has shown the file (or after ten seconds) and
// the program ends when it is closed. When no preview can be shown, the reason is the last
// line on standard error and the exit status is 1; a wrong command line exits with 2.
#include <gtk/gtk.h>

#include <clocale>
#include <memory>
#include <optional>
#include <string>

#include "quicklook/embedded.h"
#include "quicklook/preview_controller.h"
#include "quicklook/preview_window.h"
#include "quicklook/trace.h"
#include "support/player_bundle.h"

namespace {

using namespace vexaro::quicklook;

// The argument as an absolute path; a relative one is taken in the working directory.
std::string absolute_path(const char* argument) {
  if (g_path_is_absolute(argument)) return argument;
  gchar* cwd = g_get_current_dir();
  std::string path = std::string(cwd) + "/" + argument;
  g_free(cwd);
  return path;
}

std::string window_title(const std::string& path) {
  gchar* name = g_filename_display_basename(path.c_str());
  std::string title(name);
  g_free(name);
  return title;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (argc != 2) {
    print_failure("usage: vexaro-quicklook FILE");
    return 2;
  }
  auto log = std::make_shared<ProcessLog>();
  if (!gtk_init_check(nullptr, nullptr)) {
    print_failure("vexaro-quicklook: cannot open the display");
    return 1;
  }

  const std::string path = absolute_path(argv[1]);
  std::optional<int> exit_code;
  std::optional<std::string> failure;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  {
    PreviewWindow window(window_title(path), log);
    PreviewController controller(window, *log, file_description_script());
    window.attach(controller);
    window.on_close_requested([&] {
      exit_code = 0;
      g_main_loop_quit(loop);
    });
    controller.prepare_preview(path, resource_directories(vexaro::running_executable_path().value_or("")),
                               [&](const std::optional<QuickLookError>& error) {
                                 if (!error) {
                                   window.show();
                                   return;
                                 }
                                 // Nothing the page does from now on matters.
                                 window.detach();
                                 failure = error->description();
                                 exit_code = 1;
                                 g_main_loop_quit(loop);
                               });
    if (!exit_code) g_main_loop_run(loop);
  }
  g_main_loop_unref(loop);
  // Last, once the webview and its reading thread are gone, so it is the last line.
  if (failure) print_failure(*failure);
  return exit_code.value_or(0);
}
