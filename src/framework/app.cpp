#include "framework/app.h"

#include "framework/framework_commands.h"
#include "support/log.h"
#include "support/url.h"

#include <thread>

namespace vexaro::fw {

App::App(Platform& platform, AppInfo info, const AccessPolicy& policy)
    : platform_(platform), info_(std::move(info)), policy_(policy) {}

App::~App() {
  {
    std::unique_lock lock(threads_mutex_);
    stopping_ = true;
    threads_cv_.notify_all();
    threads_cv_.wait(lock, [this] { return live_threads_ == 0; });
  }
  tasks_.shutdown();
}

void App::run_thread(std::function<void()> fn) {
  {
    std::lock_guard lock(threads_mutex_);
    ++live_threads_;
  }
  std::thread([this, fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      log_line(std::string("thread failed: ") + e.what());
    }
    std::lock_guard lock(threads_mutex_);
    --live_threads_;
    threads_cv_.notify_all();
  }).detach();
}

bool App::sleep_unless_stopping(std::chrono::milliseconds duration) {
  std::unique_lock lock(threads_mutex_);
  return threads_cv_.wait_for(lock, duration, [this] { return stopping_; });
}

namespace {
std::string payload_text(const json& payload) {
  return payload.dump(-1, ' ', false, json::error_handler_t::replace);
}
}  // namespace

void App::emit(const std::string& event, const json& payload) {
  const std::string text = payload_text(payload);
  for (const auto& label : events_.listeners(event)) platform_.evaluate_script(label, event_delivery_script(event, text));
}

void App::emit_to(const std::string& label, const std::string& event, const json& payload) {
  if (!events_.is_listening(label, event)) return;
  platform_.evaluate_script(label, event_delivery_script(event, payload_text(payload)));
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
    const bool handled = name.rfind("plugin:", 0) == 0 ? handle_framework_command(*this, call, window_label)
                                                       : (invoke_handler_ && invoke_handler_(call));
    if (!handled) responder->reject("Command " + name + " not found");
  } catch (const InvalidArgs& e) {
    responder->reject(e.what());
  }
}

bool is_asset_origin_url(const std::string& url) {
  auto parsed = parse_url(url);
  return parsed && parsed->scheme == kAssetScheme && parsed->host && *parsed->host == "localhost";
}

Result<void> open_with_system(Platform& platform, const std::string& url) {
  auto parsed = parse_url(url);
  if (!parsed) return make_error(parsed.error());
  const std::string& s = parsed->scheme;
  if (s != "http" && s != "https" && s != "mailto" && s != "tel")
    return make_error("the " + s + " scheme is not handed to the system opener");
  return platform.launch_default_for_uri(url);
}

}  // namespace vexaro::fw
