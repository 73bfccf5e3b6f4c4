#pragma once
// The application object: the platform, the application's identity, the permission
// policy, the managed states (reached by type), the task runtime and the command route
// from pages to handlers.
//
// Feature modules include this header widely, so it stays light: the platform, the
// events, the task runtime and the page commands are only declared here; a file that
// uses one of them includes its own header (framework/platform.h, framework/events.h,
// framework/task_runtime.h, framework/invoke.h, framework/json.h).
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>

#include "support/json_fwd.h"
#include "support/result.h"

namespace vexaro::fw {

class EventRegistry;
class Platform;
class TaskRuntime;
class Window;
struct AccessPolicy;
struct Invoke;

// The scheme of the application's own asset origin: the main window's page lives at
// kAssetScheme "://localhost/index.html".
inline constexpr const char* kAssetScheme = "vexaro-app";
inline constexpr const char* kAssetOrigin = "vexaro-app://localhost";

// The label of the main window, which is also the label of its own webview (the main page).
inline constexpr const char* kMainWindowLabel = "main";

struct AppInfo {
  std::string name;        // "Vexaro"
  std::string version;     // "0.1.46"
  std::string identifier;  // "com.vexaro.desktop"
  std::string framework_version;
};

// The program's command handler: answers the call and returns true, or returns false
// when it does not know the command.
using InvokeHandler = std::function<bool(Invoke&)>;

class App {
 public:
  App(Platform& platform, AppInfo info, const AccessPolicy& policy);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Platform& platform() { return platform_; }
  const AppInfo& info() const { return info_; }
  const AccessPolicy& policy() const { return policy_; }
  EventRegistry& events() { return events_; }
  TaskRuntime& tasks() { return tasks_; }
  // True once the main loop has ended (the program is going): work that waits for the main
  // thread stops waiting then.
  bool main_loop_ended();

  // Managed states, one per type, created at start-up and held until exit.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    put_state(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(state)));
  }
  template <class T>
  T* try_state() {
    return static_cast<T*>(find_state(std::type_index(typeid(T))));
  }
  // A state that start-up did not manage is a programming error.
  template <class T>
  T& state() {
    if (T* s = try_state<T>()) return *s;
    state_not_managed(typeid(T).name());
  }

  void set_invoke_handler(InvokeHandler handler);

  // Runs `fn` on a short-lived thread of its own. The application object joins every
  // such thread before it goes.
  void run_thread(std::function<void()> fn);

  // Starts `task` on the task runtime.
  void spawn(std::function<void()> task);
  std::shared_ptr<Window> window(const std::string& label);
  // The main window, or null when it is gone.
  std::shared_ptr<Window> main_window() { return window(kMainWindowLabel); }

  // Emits an event to every webview that listens to it, or to one webview only.
  void emit(const std::string& event, const json& payload);
  void emit_to(const std::string& webview_label, const std::string& event, const json& payload);

  // The route of one page command: permissions, then the framework's own commands or
  // the program's handler. `page_url` is the calling webview's current URL.
  void handle_page_command(Invoke call, const std::string& window_label, const std::string& page_url);

 private:
  void put_state(std::type_index type, std::shared_ptr<void> state);
  void* find_state(std::type_index type);
  [[noreturn]] static void state_not_managed(const char* type_name);
  // Joins the threads of run_thread; true when there were any.
  bool join_threads();

  // What the application object owns: its events, tasks, states and threads (app.cpp).
  struct Parts;
  std::unique_ptr<Parts> parts_;
  Platform& platform_;
  AppInfo info_;
  const AccessPolicy& policy_;
  EventRegistry& events_;
  TaskRuntime& tasks_;
};

// How long a restart waits for the state files' pending writes before it goes ahead.
inline constexpr std::chrono::milliseconds kRestartWriteBound{2000};

// Restarts the program (Platform::restart) once every state file's pending write is on
// disk, or once `bound` has passed: the wait runs on a thread of the application's own,
// so the main thread never waits for the disk. The restart replaces the process without
// the normal exit path, which would otherwise write them.
void restart_after_pending_writes(App& app, std::chrono::milliseconds bound = kRestartWriteBound);

// Whether a page URL is on the application's asset origin.
bool is_asset_origin_url(const std::string& url);

// The system opener: hands URLs of the opener's schemes (fw::is_opener_scheme) to the
// desktop; anything else fails without reaching it.
Result<void> open_with_system(Platform& platform, const std::string& url);

// What a page of the webview `label` asked for under a user gesture (a link, a new
// window): handed to the system opener through Platform::hand_over_from_page when its
// scheme is one of the opener's; refused with check_opener_url's error otherwise.
Result<void> open_for_page(Platform& platform, const std::string& label, const std::string& url);

}  // namespace vexaro::fw
