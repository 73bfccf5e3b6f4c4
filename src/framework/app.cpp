#include "framework/app.h"

#include "framework/framework_commands.h"
#include "framework/opener.h"
#include "framework/page_script.h"
#include "support/log.h"
#include "support/state_file_writer.h"
#include "support/unicode.h"
#include "support/url.h"

namespace vexaro::fw {

App::App(Platform& platform, AppInfo info, const AccessPolicy& policy)
    : platform_(platform), info_(std::move(info)), policy_(policy) {
  // Picker answers run on the application's own threads.
  platform_.set_answer_runner([this](std::function<void()> answer) { run_thread(std::move(answer)); });
}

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

bool App::join_threads() {
  bool any = false;
  for (;;) {
    std::vector<OwnThread> threads;
    {
      std::lock_guard lock(threads_mutex_);
      threads.swap(threads_);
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
  std::vector<OwnThread> ended;
  {
    std::lock_guard lock(threads_mutex_);
    // Threads that have ended are joined here, so their handles do not pile up.
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->finished->load()) {
        ended.push_back(std::move(*it));
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
    threads_.push_back(OwnThread{std::move(thread), std::move(finished)});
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
                         (invoke_handler_ && invoke_handler_(call));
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
