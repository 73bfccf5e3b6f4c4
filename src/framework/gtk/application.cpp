#include <glib-unix.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "build_settings.h"
#include "framework/builder.h"
#include "framework/deep_links.h"
#include "framework/gtk/bridge.h"
#include "framework/gtk/gtk_platform.h"
#include "framework/gtk/main_window.h"
#include "framework/gtk/schemes.h"
#include "framework/launch_args.h"
#include "framework/single_instance.h"
#include "framework/task_runtime.h"
#include "framework/updater/updater.h"
#include "support/app_dirs.h"
#include "support/log.h"
#include "support/website_data_files.h"

namespace vexaro::fw {
namespace {

std::string current_dir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

void make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
}

std::filesystem::path website_data_dir() {
  return app_data_dir().value_or(std::filesystem::temp_directory_path() / "vexaro-data") / "webview";
}

std::filesystem::path website_cache_dir() {
  return app_cache_dir().value_or(std::filesystem::temp_directory_path() / "vexaro-cache") / "webview";
}

// One shared context; website data (local storage, cookies, caches) persists under the
// application-data and cache directories, readable by the user alone: the network
// process, which writes those files, is started here (the cookie store needs it) with a
// umask that keeps every file it creates private. The program's own umask comes back
// right after; `user_umask` is set to it.
WebKitWebContext* create_web_context(mode_t& user_umask) {
  const auto data = website_data_dir();
  const auto cache = website_cache_dir();
  make_private_dir(data.parent_path());
  make_private_dir(data);
  make_private_dir(cache.parent_path());
  make_private_dir(cache);
  user_umask = ::umask(077);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(manager);
  webkit_cookie_manager_set_persistent_storage(cookies, (data / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  ::umask(user_umask);
  return context;
}

struct AutomationBinding {
  gtk::GtkPlatform* platform;
  std::string main_label;
  AppInfo info;
};

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* binding = static_cast<AutomationBinding*>(data);
  auto record = binding->platform->webview(binding->main_label);
  return record ? record->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* binding = static_cast<AutomationBinding*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, binding->info.name.c_str());
  webkit_application_info_set_version(info, build::kVersionMajor, build::kVersionMinor, build::kVersionPatch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

// Why the toolkit found no display, naming the one it was given.
std::string display_failure() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  std::string text = "cannot open display";
  if (wayland && *wayland) text += std::string(": ") + wayland;
  else if (x11 && *x11) text += std::string(": ") + x11;
  return text;
}

gboolean on_quit_signal(gpointer) {
  // Also delivered while the program waits for WebKit's processes after its loop.
  if (gtk_main_level() > 0) gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

// How long the end of a run waits for WebKit's network process.
constexpr std::chrono::milliseconds kWebProcessesBound{5000};

// The processes below `pid` whose executable is named `name`.
void find_descendants(pid_t pid, const std::string& name, std::vector<pid_t>& found) {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream children(task.path() / "children");
    pid_t child = 0;
    while (children >> child) {
      std::error_code link;
      const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", link);
      if (!link && exe.filename() == name) found.push_back(child);
      find_descendants(child, name, found);
    }
  }
}

// Ends WebKit's processes and waits for the network process, which writes the pages'
// website data (local storage among it) until it ends. It ends once nothing holds the
// web context any more: every window goes (their pages close with them), then the
// context. The toolkit's loop runs meanwhile, for WebKit's own sources. True when the
// network process ended within `bound`.
bool end_web_processes(gtk::GtkPlatform& platform, WebKitWebContext* context, std::chrono::milliseconds bound) {
  std::vector<pid_t> pids;
  find_descendants(::getpid(), "WebKitNetworkProcess", pids);
  std::vector<pollfd> watched;
  for (const pid_t pid : pids)
    if (const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); fd >= 0) watched.push_back(pollfd{fd, POLLIN, 0});

  // Held while they go: a window may take its dialogs with it.
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) g_object_ref(l->data);
  for (GList* l = toplevels; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free_full(toplevels, g_object_unref);
  platform.release_web_context();
  g_object_unref(context);

  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (::poll(watched.data(), watched.size(), 0) > 0) {
      std::erase_if(watched, [](const pollfd& p) {
        if (!p.revents) return false;
        ::close(p.fd);
        return true;
      });
    }
    if (watched.empty()) return true;
    if (std::chrono::steady_clock::now() >= deadline) break;
    ::poll(watched.data(), watched.size(), 20);
  }
  for (const auto& p : watched) ::close(p.fd);
  return false;
}

// URL arguments (the deep-link scheme, file URLs) as the desktop's request to open them.
void deliver_opened(App& app, const ApplicationSpec& spec, const std::vector<std::string>& args) {
  auto& links = app.state<DeepLinks>();
  std::vector<std::string> urls;
  for (const auto& a : args)
    if (links.is_deep_link_argument(a)) urls.push_back(a);
  if (urls.empty()) return;
  links.deliver(urls);
  if (spec.on_run_event) spec.on_run_event(app, RunEvent{RunEvent::Kind::Opened, urls});
}

}  // namespace

int run_application(ApplicationSpec spec, int argc, char** argv) {
  const LaunchArgs launch = read_launch_args(argc, argv);

  // A later launch hands its arguments and working directory to the running instance.
  SingleInstanceOptions si_options;
  si_options.app_id = spec.info.identifier;
  auto acquired = SingleInstance::acquire(si_options, launch.argv, current_dir());
  if (!acquired) {
    log_line("single instance: " + acquired.error());
    return 1;
  }
  if (acquired->forwarded()) return 0;
  std::unique_ptr<SingleInstance> instance = std::move(*acquired).take_primary();

  // gtk_init would end the process itself when there is no display; the caller reports
  // this failure as a failed build instead (the single-instance socket goes with `instance`).
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error(display_failure());

  gtk::GtkPlatform platform;
  // Goes before the web processes are ended, at the end of the run.
  auto app_object = std::make_unique<App>(platform, spec.info, *spec.policy);
  App& app = *app_object;
  platform.attach(&app);
  app.manage(std::make_shared<updater::Updater>(updater::Updater::for_this_program(spec.updater, spec.info.version)));
  app.manage(std::make_shared<DeepLinks>(spec.deep_link_schemes));

  mode_t user_umask = 022;
  WebKitWebContext* context = create_web_context(user_umask);
  platform.set_web_context(context);
  platform.set_user_umask(user_umask);
  // Files of earlier runs, written before their modes were kept private.
  app.run_thread([] {
    make_tree_private(website_data_dir());
    make_tree_private(website_cache_dir());
  });
  gtk::register_asset_scheme(context, *spec.assets);
  gtk::register_byte_reply_scheme(context, platform);
  for (const auto& scheme : spec.schemes) gtk::register_custom_scheme(context, platform, scheme);

  AutomationBinding automation{&platform, spec.main_window.label, spec.info};
  if (launch.automation) {
    platform.set_automation(true);
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &automation);
  }

  // The configured window (hidden) and its page, first: the page's web process starts and
  // loads while the rest of the program is set up. The page's first command reaches the
  // program through the main loop, after everything below.
  auto window = std::make_shared<gtk::MainWindow>(platform, spec.main_window, launch.automation);
  platform.add_main_window(window);
  window->load(std::string(kAssetOrigin) + "/" + spec.main_window.url);
  window.reset();

  if (spec.manage) spec.manage(app);
  if (spec.configure) spec.configure(app);
  if (spec.invoke_handler) app.set_invoke_handler(spec.invoke_handler);

  instance->start([&platform, &app, &spec](SecondLaunch later) {
    platform.post_to_main([&app, &spec, later = std::move(later)] {
      if (spec.on_second_instance) spec.on_second_instance(app, later.argv, later.cwd);
      std::vector<std::string> args(later.argv.begin() + (later.argv.empty() ? 0 : 1), later.argv.end());
      deliver_opened(app, spec, args);
    });
  });
  // A restart runs the version an update installed, else this program again.
  platform.set_restart_hook([&instance, &app, argv0 = launch.argv] {
    const std::string executable = updater::restart_executable(app);
    instance->release();
    std::vector<char*> args;
    for (const auto& a : argv0) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(executable.c_str(), args.data());
    log_line(std::string("restart failed: ") + std::strerror(errno));
  });

  g_unix_signal_add(SIGINT, on_quit_signal, nullptr);
  g_unix_signal_add(SIGTERM, on_quit_signal, nullptr);

  // Ready: the setup step.
  platform.post_to_main([&] {
    if (spec.setup) {
      if (auto r = spec.setup(app, launch.args); !r) {
        std::cerr << "Failed to setup app: " << r.error() << std::endl;
        std::exit(1);
      }
    }
    deliver_opened(app, spec, launch.args);
    if (spec.on_run_event) spec.on_run_event(app, RunEvent{RunEvent::Kind::Ready, {}});
  });

  gtk_main();
  // Nothing runs on the main loop any more: open dialogs are answered as cancelled, and
  // workers waiting for the main thread are released instead of holding the exit up.
  platform.end_main_loop();

  if (spec.on_run_event) spec.on_run_event(app, RunEvent{RunEvent::Kind::Exit, {}});
  updater::stop_updater(app);
  instance->stop();
  app.tasks().shutdown();
  const int code = platform.exit_code();
  std::function<void(bool)> after_web_processes;
  if (spec.after_web_processes) after_web_processes = spec.after_web_processes(app);
  // The windows' last signals find no application object.
  platform.attach(nullptr);
  app_object.reset();
  const bool ended = end_web_processes(platform, context, kWebProcessesBound);
  if (!ended) log_line("WebKit's network process did not end in time");
  if (after_web_processes) after_web_processes(ended);
  return code;
}

}  // namespace vexaro::fw
