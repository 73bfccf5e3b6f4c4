#include "framework/app.h"

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "framework/access.h"
#include "framework/events.h"
#include "framework/invoke.h"
#include "framework/json.h"
#include "framework/platform.h"
#include "framework/task_runtime.h"
#include "framework/framework_commands.h"
#include "framework/opener.h"
#include "framework/page_script.h"
#include "support/log.h"
#include "support/state_file_writer.h"
#include "support/unicode.h"
#include "support/url.h"

namespace vexaro::fw {

struct App::Parts {
  EventRegistry events;
  TaskRuntime tasks;
  std::mutex states_mutex;
  std::map<std::type_index, std::shared_ptr<void>> states;
  InvokeHandler invoke_handler;

  struct OwnThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex threads_mutex;
  std::vector<Parts::OwnThread> threads;
};

App::App(Platform& platform, AppInfo info, const AccessPolicy& policy)
    : parts_(std::make_unique<Parts>()),
      platform_(platform),
      info_(std::move(info)),
      policy_(policy),
      events_(parts_->events),
      tasks_(parts_->tasks) {
  // Picker answers run on the application's own threads.
  platform_.set_answer_runner([this](std::function<void()> answer) { run_thread(std::move(answer)); });
}

bool App::main_loop_ended() { return platform_.main_loop_ended(); }

App::~App() {
  // Whatever still waits for the main thread is released first (the backend has ended
  // its loop already; this covers every other way out), so no join below can hang.
  platform_.end_main_loop();
  platform_.set_answer_runner(nullptr);
  // Threads and tasks may start each other while they end: join both until neither has
  // anything left.
  for (;;) {
    join_threads();
    tasks_.shutdown();
    if (!join_threads()) break;
  }
}

void App::put_state(std::type_index type, std::shared_ptr<void> state) {
  std::lock_guard lock(parts_->states_mutex);
  parts_->states[type] = std::move(state);
}

void* App::find_state(std::type_index type) {
  std::lock_guard lock(parts_->states_mutex);
  auto it = parts_->states.find(type);
  return it == parts_->states.end() ? nullptr : it->second.get();
}

void App::state_not_managed(const char* type_name) {
  throw std::logic_error(std::string("state not managed: ") + type_name);
}

void App::set_invoke_handler(InvokeHandler handler) { parts_->invoke_handler = std::move(handler); }

void App::spawn(std::function<void()> task) { tasks_.spawn(std::move(task)); }

std::shared_ptr<Window> App::window(const std::string& label) { return platform_.window(label); }

bool App::join_threads() {
  bool any = false;
  for (;;) {
    std::vector<Parts::OwnThread> threads;
    {
      std::lock_guard lock(parts_->threads_mutex);
      threads.swap(parts_->threads);
    }
    if (threads.empty()) return any;
    any = true;
    for (auto& t : threads) t.thread.join();
  }
}

void App::run_thread(std::function<void()> fn) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([fn = std::move(fn), finished]() mutable {
    try {
      fn();
    } catch (const MainLoopEnded&) {
      // The program is exiting; what the thread waited for will not come.
    } catch (const std::exception& e) {
      log_line(std::string("thread failed: ") + e.what());
    }
    fn = nullptr;  // what it captured goes before the thread counts as finished
    finished->store(true);
  });
  std::vector<Parts::OwnThread> ended;
  {
    std::lock_guard lock(parts_->threads_mutex);
    // Threads that have ended are joined here, so their handles do not pile up.
    for (auto it = parts_->threads.begin(); it != parts_->threads.end();) {
      if (it->finished->load()) {
        ended.push_back(std::move(*it));
        it = parts_->threads.erase(it);
      } else {
        ++it;
      }
    }
    parts_->threads.push_back(Parts::OwnThread{std::move(thread), std::move(finished)});
  }
  for (auto& t : ended) t.thread.join();  // past their last statement: returns at once
}

void App::emit(const std::string& event, const json& payload) {
  const auto labels = events_.listeners(event);
  if (labels.empty()) return;
  const std::string script = event_delivery_script(event, payload);
  for (const auto& label : labels) platform_.evaluate_script(label, script);
}

void App::emit_to(const std::string& label, const std::string& event, const json& payload) {
  if (!events_.is_listening(label, event)) return;
  platform_.evaluate_script(label, event_delivery_script(event, payload));
}

void App::handle_page_command(Invoke call, const std::string& window_label, const std::string& page_url) {
  auto responder = call.responder;
  try {
    const PageOrigin origin{is_asset_origin_url(page_url), page_url};
    if (auto allowed = check_access(policy_, call.command, window_label, call.label, origin); !allowed) {
      responder->reject(allowed.error());
      return;
    }
    const std::string name = call.command;
    // The framework's built-in commands first; everything else, the updater's commands
    // included, is in the command table behind the invoke handler.
    const bool handled = (name.rfind("plugin:", 0) == 0 && handle_framework_command(*this, call, window_label)) ||
                         (parts_->invoke_handler && parts_->invoke_handler(call));
    if (!handled) responder->reject("Command " + echoed(name) + " not found");
  } catch (const InvalidArgs& e) {
    responder->reject(e.what());
  }
}

void restart_after_pending_writes(App& app, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  app.run_thread([&app, deadline] {
    if (!flush_state_files(deadline)) log_line("restart: a state file was still being written; restarting anyway");
    app.platform().restart();
  });
}

bool is_asset_origin_url(const std::string& url) {
  auto parsed = parse_url(url);
  return parsed && parsed->scheme == kAssetScheme && parsed->host && *parsed->host == "localhost";
}

Result<void> open_with_system(Platform& platform, const std::string& url) {
  if (auto allowed = check_opener_url(url); !allowed) return allowed;
  return platform.launch_default_for_uri(url);
}

Result<void> open_for_page(Platform& platform, const std::string& label, const std::string& url) {
  if (auto allowed = check_opener_url(url); !allowed) return allowed;
  platform.hand_over_from_page(label, url);
  return ok();
}

}  // namespace vexaro::fw
