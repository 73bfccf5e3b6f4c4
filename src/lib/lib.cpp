#include "lib/lib.h"

#include "auth/session.h"
#include "auth/tabs_access.h"
#include "framework/deep_links.h"
#include "lib/theme.h"
#include "menu/menu.h"
#include "preview/previewable.h"
#include "support/log.h"
#include "support/url.h"
#include "tabs/main_window.h"
#include "tabs/tabs.h"

namespace vexaro::lib {

Result<void> setup(fw::App& app, const std::vector<std::string>& launch_args) {
  return setup(app, launch_args, read_theme_is_dark(theme_file_path()));
}

Result<void> setup(fw::App& app, const std::vector<std::string>& launch_args, bool dark_theme) {
  app.platform().set_dark_theme(dark_theme);
  if (auto menu = menu::build_app_menu(app); !menu) return menu;
  auth::start_token_refresh_thread(app);

  if (auto window = app.main_window()) {
    window->show();
    app.platform().post_to_main([&app] {
      if (auto shown = app.main_window()) shown->maximize();
    });
    window->set_event_handler([&app](fw::WindowEvent event) { return tabs::on_main_window_event(app, event); });
  }

  app.state<fw::DeepLinks>().on_open_url([&app](const std::string& payload) { on_deep_link(app, payload); });

  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  app.state<preview::PreviewState>().queue_pending_previews(preview::previewable_paths(launch_args, cwd));
  app.spawn([&app] { open_pending_previews(app); });
  return ok();
}

void on_run_event(fw::App& app, const fw::RunEvent& event) {
  // The sign-in's threads end before the application object goes.
  if (event.kind == fw::RunEvent::Kind::Exit) auth::stop_token_refresh(app);
  if (event.kind != fw::RunEvent::Kind::Opened) return;
  std::vector<std::filesystem::path> paths;
  for (const auto& url : event.urls)
    if (auto p = file_url_to_path(url)) paths.push_back(std::move(*p));
  if (paths.empty()) return;
  if (app.main_window())
    app.spawn([&app, paths] { tabs::open_paths(app, paths); });
  else
    app.state<preview::PreviewState>().queue_pending_previews(paths);
}

void on_second_instance(fw::App& app, const std::vector<std::string>& argv, const std::string& cwd) {
  // Relative paths name files in the later launch's own working directory.
  const std::vector<std::string> args(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
  auto paths = preview::previewable_paths(args, cwd);
  if (paths.empty()) {
    tabs::focus_main_window(app);
    return;
  }
  // Home first, then the files: the previews open after Home is shown and are never
  // hidden behind it.
  tabs::raise_main_window(app);
  tabs::activate_tab(app, std::nullopt);
  tabs::open_paths(app, paths);
}

void install_module_hooks(fw::App& app) {
  app.manage(std::make_shared<auth::TabsAccess>(auth::TabsAccess{
      [](fw::App& a) { tabs::close_all_tabs(a); },
      [](fw::App& a) { tabs::focus_main_window(a); },
  }));
}

void open_pending_previews(fw::App& app) {
  const auto paths = app.state<preview::PreviewState>().take_pending();
  if (!paths.empty()) tabs::open_paths(app, paths);
}

void on_deep_link(fw::App& app, const std::string& payload) {
  if (parse_deep_link_payload(payload)) tabs::focus_main_window(app);
}

}  // namespace vexaro::lib
