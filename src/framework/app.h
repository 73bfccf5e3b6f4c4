#pragma once
// The application object: the platform, the application's identity, the permission
// policy, the managed states (reached by type), the task runtime and the command route
// from pages to handlers.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "framework/access.h"
#include "framework/events.h"
#include "framework/invoke.h"
#include "framework/platform.h"
#include "framework/task_runtime.h"

namespace vexaro::fw {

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

  // Managed states, one per type, created at start-up and held until exit.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(states_mutex_);
    states_[std::type_index(typeid(T))] = std::shared_ptr<void>(std::move(state));
  }
  template <class T>
  T* try_state() {
    std::lock_guard lock(states_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  // A state that start-up did not manage is a programming error.
  template <class T>
  T& state() {
    if (T* s = try_state<T>()) return *s;
    throw std::logic_error(std::string("state not managed: ") + typeid(T).name());
  }

  void set_invoke_handler(InvokeHandler handler) { invoke_handler_ = std::move(handler); }

  // Runs `fn` on a short-lived thread of its own. The application object joins every
  // such thread before it goes.
  void run_thread(std::function<void()> fn);

  // Starts `task` on the task runtime.
  void spawn(std::function<void()> task) { tasks_.spawn(std::move(task)); }
  std::shared_ptr<Window> window(const std::string& label) { return platform_.window(label); }
  // The main window, or null when it is gone.
  std::shared_ptr<Window> main_window() { return window(kMainWindowLabel); }

  // Emits an event to every webview that listens to it, or to one webview only.
  void emit(const std::string& event, const json& payload);
  void emit_to(const std::string& webview_label, const std::string& event, const json& payload);

  // The route of one page command: permissions, then the framework's own commands or
  // the program's handler. `page_url` is the calling webview's current URL.
  void handle_page_command(Invoke call, const std::string& window_label, const std::string& page_url);

 private:
  Platform& platform_;
  AppInfo info_;
  const AccessPolicy& policy_;
  EventRegistry events_;
  TaskRuntime tasks_;
  std::mutex states_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  InvokeHandler invoke_handler_;
  // Joins the threads of run_thread; true when there were any.
  bool join_threads();

  struct OwnThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex threads_mutex_;
  std::vector<OwnThread> threads_;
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
