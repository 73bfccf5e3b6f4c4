// Start-up: the application is built from the built-in configuration and runs until the
// main window goes or the user quits.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

#include "auth/auth_state.h"
#include "auth/page_records.h"
#include "config/app_config.h"
#include "framework/builder.h"
#include "framework/deep_links.h"
#include "framework/default_apps.h"
#include "framework/embedded.h"
#include "framework/launch_args.h"
#include "framework/platform.h"
#include "install/install.h"
#include "lib/commands.h"
#include "lib/lib.h"
#include "lib/theme.h"
#include "preview/default_viewer.h"
#include "preview/media_origin.h"
#include "preview/previewable.h"
#include "preview/server.h"
#include "registry/registry.h"
#include "support/log.h"
#include "tabs/tabs.h"
#include "youtube_embed/youtube_embed.h"

namespace vexaro::lib {
namespace {

constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

struct ConfigJob {
  std::optional<config::AppContext> context;
  bool failed = false;
  bool dark_theme = false;  // theme.txt, read here rather than on the main thread
};

void* build_config(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  try {
    job->context = config::build_app_context(generated::asset_table());
  } catch (...) {
    job->failed = true;
  }
  job->dark_theme = read_theme_is_dark(theme_file_path());
  return nullptr;
}

struct Startup {
  config::AppContext context;
  bool dark_theme = false;
};

// The built-in configuration, produced on a thread with an 8 MiB stack, and the saved
// theme, read on the same thread.
Startup build_context_on_big_stack() {
  ConfigJob job;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kConfigThreadStack) != 0 ||
      pthread_create(&thread, &attr, build_config, &job) != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) {
    std::fputs("the built-in configuration failed during creation\n", stderr);
    std::exit(101);
  }
  return Startup{std::move(*job.context), job.dark_theme};
}

void say_what_will_not_open(int argc, char** argv, const std::vector<std::string>& deep_link_schemes) {
  const fw::LaunchArgs launch = fw::read_launch_args(argc, argv);
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  const fw::DeepLinks links(deep_link_schemes);
  for (const auto& line : unopened_launch_arguments(launch.args, cwd, links)) log_line(line);
}

}  // namespace

void run(int argc, char** argv) {
  // Facilities, in order: single instance (with on_second_instance), process (restart and
  // exit), deep links, system opener, dialogs. They are part of the framework below.
  fw::ApplicationSpec spec;
  spec.on_second_instance = [](fw::App& app, const std::vector<std::string>& later_argv, const std::string& cwd) {
    on_second_instance(app, later_argv, cwd);
  };
  // The preview scheme: each request is answered on a worker of its own (the task
  // runtime grows a worker whenever all are busy); PreviewState is reached by type.
  spec.schemes.push_back(fw::CustomScheme{
      std::string(preview::PREVIEW_SCHEME), [](fw::App& app, const fw::SchemeRequest& request) {
        return preview::serve_preview_request(app.state<preview::PreviewState>(), preview::preview_request_from(request));
      }});
  // The sign-in records pages received (none without a home).
  std::shared_ptr<auth::PageRecords> page_records = auth::make_page_records();
  spec.manage = [page_records](fw::App& app) {
    app.manage(std::make_shared<registry::RegistryState>());
    tabs::manage_tab_model(app);
    app.manage(std::make_shared<ThemeFile>(theme_file_path()));
    auth::AuthOptions auth_options;
    auth_options.credential_store = auth::make_keyring_credential_store(app.platform().keyring());
    app.manage(std::make_shared<auth::AuthState>(std::move(auth_options)));
    if (page_records) app.manage(page_records);
    app.manage(std::make_shared<preview::PreviewState>());
    // Started with the first previewed video or audio file.
    app.manage(std::make_shared<preview::MediaOrigin>());
    // The video-embed host listens from here to the end of the run; without it the origin
    // stays empty and start-up goes on.
    youtube_embed::start_and_manage(app);
    app.manage(std::make_shared<install::InstallReporting>());
    app.manage(std::make_shared<preview::DefaultViewerBackend>(preview::DefaultViewerBackend{fw::make_desktop_default_apps()}));
    install_module_hooks(app);
  };
  auto table = std::make_shared<const fw::CommandTable>(build_command_table());
  spec.configure = [table](fw::App& app) {
    app.set_invoke_handler([&app, table](fw::Invoke& call) { return fw::invoke_handler(app, *table, call); });
  };
  static const Startup startup = build_context_on_big_stack();
  static const config::AppContext& context = startup.context;
  spec.setup = [](fw::App& app, const std::vector<std::string>& args) { return setup(app, args, startup.dark_theme); };
  spec.on_run_event = [](fw::App& app, const fw::RunEvent& event) { on_run_event(app, event); };
  spec.after_web_processes = [page_records](fw::App& app) {
    return auth::cleaning_after_web_processes(page_records, app.state<auth::AuthState>());
  };

  spec.info = fw::AppInfo{context.config.product_name, context.config.version, context.config.identifier,
                          "1.0.0"};
  spec.policy = &context.access_policy;
  spec.assets = &context.assets;
  const auto& w = context.config.main_window;
  spec.main_window = fw::WindowSpec{w.label, w.url, w.title, w.width, w.height, w.min_width, w.min_height, w.visible,
                                    context.config.private_api};
  const auto& icon = context.default_window_icon;
  spec.main_window.icon = fw::WindowIcon{icon.width, icon.height, icon.rgba};
  spec.deep_link_schemes = config::deep_link_schemes(context.config);
  // Whoever started this launch hears here what of it will not open, whether it goes on
  // as the running program or hands its arguments to the one already running.
  say_what_will_not_open(argc, argv, spec.deep_link_schemes);
  spec.updater = context.config.plugins.at("updater");

  int code;
  try {
    code = fw::run_application(std::move(spec), argc, argv);
  } catch (const std::exception& e) {
    // The application could not be built (no display to open, among others).
    std::fprintf(stderr, "error while building vexaro-desktop: %s\n", e.what());
    std::exit(101);
  }
  std::exit(code);
}

}  // namespace vexaro::lib
