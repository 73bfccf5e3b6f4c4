/*
 * Wires start-up and later launches to the window, the tabs and the sign-in. install_module_hooks
 * puts the Arrivals object into the application, where setup and the launch handlers look it up,
 * so it has to run before them. Files to open and requests for Home then go through Arrivals,
 * while files that come without a main window wait in PreviewState's pending list.
 * unopened_launch_arguments stands apart: it only explains which arguments will not open, and why.
 */
#include "lib/lib.h"

#include "auth/session.h"
#include "auth/tabs_access.h"
#include "framework/deep_links.h"
#include "framework/platform.h"
#include "lib/arrivals.h"
#include "lib/theme.h"
#include "menu/menu.h"
#include "preview/previewable.h"
#include "support/log.h"
#include "support/unicode.h"
#include "support/url.h"
#include "tabs/main_window.h"
#include "tabs/tabs.h"
#include "tabs/webview.h"

namespace vexaro::lib {

Result<void> setup(fw::App& app, const std::vector<std::string>& launch_args) {
  return setup(app, launch_args, read_theme_is_dark(theme_file_path()));
}

Result<void> setup(fw::App& app, const std::vector<std::string>& launch_args, bool dark_theme) {
  app.platform().set_dark_theme(dark_theme);
  // A menu that cannot be built ends setup here, before the refresh thread starts or the window
  // shows.
  if (auto menu = menu::build_app_menu(app); !menu) return menu;
  auth::start_token_refresh_thread(app);

  if (auto window = app.main_window()) {
    window->show();
    // Posted rather than called, so it runs after this turn; the window is looked up again because
    // it may have gone by then.
    app.platform().post_to_main([&app] {
      if (auto shown = app.main_window()) shown->maximize();
    });
    window->set_event_handler([&app](fw::WindowEvent event) { return tabs::on_main_window_event(app, event); });
  }

  app.state<fw::DeepLinks>().on_open_url([&app](const std::string& payload) { on_deep_link(app, payload); });

  std::error_code ec;
  // With `ec`, a working directory that cannot be read gives an empty path instead of an
  // exception.
  const auto cwd = std::filesystem::current_path(ec);
  app.state<preview::PreviewState>().queue_pending_previews(preview::previewable_paths(launch_args, cwd));
  // After the launch's deep links have shown Home (its file URLs come as opened files).
  app.state<Arrivals>().open_pending(app);
  return ok();
}

void on_run_event(fw::App& app, const fw::RunEvent& event) {
  // The sign-in's threads end before the application object goes.
  if (event.kind == fw::RunEvent::Kind::Exit) auth::stop_token_refresh(app);
  if (event.kind != fw::RunEvent::Kind::Opened) return;
  // What will not open was told on the standard error of the launch that gave it.
  std::vector<std::filesystem::path> paths;
  for (const auto& url : event.urls)
    if (auto p = file_url_to_path(url); p && !preview::preview_refusal(*p)) paths.push_back(std::move(*p));
  if (paths.empty()) return;
  // Without a window the files join the pending list, which open_pending_previews takes later.
  if (app.main_window())
    app.state<Arrivals>().open_files(app, paths);
  else
    app.state<preview::PreviewState>().queue_pending_previews(paths);
}

void on_second_instance(fw::App& app, const std::vector<std::string>& argv, const std::string& cwd) {
  // Relative paths name files in the later launch's own working directory.
  const std::vector<std::string> args(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
  tabs::raise_main_window(app);
  auto& arrivals = app.state<Arrivals>();
  // Both calls fall in one turn and so join one batch: Home is shown first and the files' tabs
  // follow.
  arrivals.show_home(app);
  arrivals.open_files(app, preview::previewable_paths(args, cwd));
}

void install_module_hooks(fw::App& app) {
  app.manage(std::make_shared<Arrivals>());
  app.manage(std::make_shared<auth::TabsAccess>(auth::TabsAccess{
      [](fw::App& a) { tabs::close_all_tabs(a); },
      [](fw::App& a) { tabs::focus_main_window(a); },
      [](fw::App& a) { tabs::forget_session_in_tabs(a); },
  }));
}

void open_pending_previews(fw::App& app) {
  const auto paths = app.state<preview::PreviewState>().take_pending();
  if (!paths.empty()) tabs::open_paths(app, paths);
}

void on_deep_link(fw::App& app, const std::string& payload) {
  // The links themselves are not used: a payload that parses only brings the window forward and
  // asks for Home. One bad URL in the list drops the whole payload.
  if (!parse_deep_link_payload(payload)) return;
  tabs::raise_main_window(app);
  app.state<Arrivals>().show_home(app);
}

std::vector<std::string> unopened_launch_arguments(const std::vector<std::string>& args,
                                                   const std::filesystem::path& cwd, const fw::DeepLinks& links) {
  std::vector<std::string> lines;
  for (const auto& arg : args) {
    std::string refusal;
    if (links.is_deep_link_argument(arg)) {
      // The program's own links are no files; file URLs name one.
      if (parse_url(arg)->scheme != "file") continue;
      if (auto path = file_url_to_path(arg)) {
        if (auto why = preview::preview_refusal(*path)) refusal = std::move(*why);
      } else {
        refusal = "it is not a file on this computer";
      }
    } else {
      refusal = preview::launch_file(arg, cwd).refusal;
    }
    if (refusal.empty()) continue;
    // An empty argument is shown as two quotes, so the line still has something to name.
    const std::string shown = arg.empty() ? "\"\"" : echoed(to_valid_utf8(arg));
    lines.push_back(shown + " was not opened: " + refusal);
  }
  return lines;
}

}  // namespace vexaro::lib
