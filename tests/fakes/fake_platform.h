#pragma once
// A platform without a desktop: records what the program asks of it.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/platform.h"

namespace vexaro::testing {

class FakeWindow : public fw::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  void show() override { record("show"); }
  void unminimize() override { record("unminimize"); }
  void set_focus() override { record("set_focus"); }
  void maximize() override { record("maximize"); }
  void minimize() override { record("minimize"); }
  void toggle_maximize() override { record("toggle_maximize"); }
  void close() override { record("close"); }
  void start_dragging() override { record("start_dragging"); }
  bool is_maximized() override { return false; }
  bool is_minimized() override { return false; }
  bool is_focused() override { return true; }
  bool is_visible() override { return true; }
  bool is_fullscreen() override { return false; }
  std::string title() override { return "Vexaro"; }
  fw::LogicalSize inner_size() override { return {1440, 900}; }
  double scale_factor() override { return 2; }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void record(const char* what) {
    std::lock_guard lock(mutex_);
    calls_.push_back(what);
  }
  std::string label_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class FakePlatform : public fw::Platform {
 public:
  bool is_main_thread() const override { return std::this_thread::get_id() == main_; }
  void post_to_main(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
  }
  std::shared_ptr<fw::Window> window(const std::string& label) override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }
  void set_dark_theme(bool dark) override {
    std::lock_guard lock(mutex_);
    themes_.push_back(dark);
  }
  Result<void> launch_default_for_uri(const std::string& url) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    if (opener_error_.empty()) return ok();
    return make_error(opener_error_);
  }
  void evaluate_script(const std::string& label, const std::string& script) override {
    std::lock_guard lock(mutex_);
    scripts_.emplace_back(label, script);
  }
  void exit(int code) override { exit_code_ = code; }
  void restart() override { ++restarts_; }

  // Test controls
  std::shared_ptr<FakeWindow> add_window(const std::string& label) {
    auto w = std::make_shared<FakeWindow>(label);
    std::lock_guard lock(mutex_);
    windows_[label] = w;
    return w;
  }
  // Runs what was posted to the main thread, as the event loop would.
  void drain_main() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) return;
        fn = std::move(posted_.front());
        posted_.pop_front();
      }
      fn();
    }
  }
  std::vector<bool> themes() {
    std::lock_guard lock(mutex_);
    return themes_;
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<std::pair<std::string, std::string>> scripts() {
    std::lock_guard lock(mutex_);
    return scripts_;
  }
  void fail_opener_with(std::string error) { opener_error_ = std::move(error); }
  int restarts() const { return restarts_; }

 private:
  std::thread::id main_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
  std::vector<bool> themes_;
  std::vector<std::string> opened_;
  std::vector<std::pair<std::string, std::string>> scripts_;
  std::string opener_error_;
  int exit_code_ = -1;
  int restarts_ = 0;
};

// Collects the answer of one call; `wait` blocks until it arrives (for async commands).
class RecordingResponder : public fw::Responder {
 public:
  void resolve(const json& value) override { set("ok", value.dump()); }
  void resolve_bytes(std::vector<std::uint8_t> bytes) override { set("bytes", std::string(bytes.begin(), bytes.end())); }
  void reject(const std::string& message) override { set("err", message); }

  // "ok:<json>", "bytes:<raw>" or "err:<text>"; empty while unanswered.
  std::string answer() {
    std::lock_guard lock(mutex_);
    return answer_;
  }
  std::string wait();
  int answers() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  void set(const char* kind, std::string text) {
    {
      std::lock_guard lock(mutex_);
      ++count_;
      if (!answer_.empty()) return;
      answer_ = std::string(kind) + ":" + text;
    }
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string answer_;
  int count_ = 0;
};

}  // namespace vexaro::testing
