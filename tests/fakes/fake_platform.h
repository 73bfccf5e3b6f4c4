#pragma once
// A platform without a desktop: records what the program asks of it.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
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
  fw::LogicalSize inner_size() override { return size_; }
  double scale_factor() override { return scale_; }
  void destroy() override { record("destroy"); }
  void set_event_handler(std::function<bool(fw::WindowEvent)> handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  // Test controls
  void set_geometry(fw::LogicalSize size, double scale) {
    size_ = size;
    scale_ = scale;
  }
  // Delivers a window event as the toolkit would; true: the window stays open.
  bool fire(fw::WindowEvent event) {
    std::function<bool(fw::WindowEvent)> h;
    {
      std::lock_guard lock(mutex_);
      h = handler_;
    }
    return h && h(event);
  }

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
  std::function<bool(fw::WindowEvent)> handler_;
  fw::LogicalSize size_{1440, 900};
  double scale_ = 2;
};

// A child webview that records what it is asked to do.
class FakeChildWebview : public fw::ChildWebview {
 public:
  explicit FakeChildWebview(fw::ChildWebviewSpec spec) : spec_(std::move(spec)), url_(spec_.url) {}
  const std::string& label() const override { return spec_.label; }
  std::optional<std::string> url() override {
    std::lock_guard lock(mutex_);
    return url_;
  }
  void show() override { record("show"); }
  void hide() override { record("hide"); }
  void focus() override { record("focus"); }
  void set_bounds(const fw::Rect& bounds) override {
    std::lock_guard lock(mutex_);
    bounds_ = bounds;
  }
  void navigate(const std::string& url) override {
    record("navigate " + url);
    std::lock_guard lock(mutex_);
    url_ = url;
  }
  void reload() override { record("reload"); }
  void evaluate(const std::string&) override { record("evaluate"); }
  void set_muted(bool muted) override { record(muted ? "mute" : "unmute"); }
  void close() override;

  const fw::ChildWebviewSpec& spec() const { return spec_; }
  fw::Rect bounds() {
    std::lock_guard lock(mutex_);
    return bounds_;
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void set_url(std::optional<std::string> url) {
    std::lock_guard lock(mutex_);
    url_ = std::move(url);
  }
  std::function<void(const std::string&)> on_close;

 private:
  void record(std::string what) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(what));
  }
  fw::ChildWebviewSpec spec_;
  std::mutex mutex_;
  std::optional<std::string> url_;
  fw::Rect bounds_;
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

  Result<void> create_child_webview(const std::string& window_label, fw::ChildWebviewSpec spec) override;
  std::shared_ptr<fw::ChildWebview> child_webview(const std::string& label) override {
    return fake_child(label);
  }
  std::vector<std::shared_ptr<fw::ChildWebview>> child_webviews(const std::string&) override {
    std::lock_guard lock(mutex_);
    return {children_.begin(), children_.end()};
  }
  void focus_window_page(const std::string& label) override {
    std::lock_guard lock(mutex_);
    focused_pages_.push_back(label);
  }
  void show_message_dialog(const std::string&, fw::MessageDialogSpec spec,
                           std::function<void(bool)> on_answer) override {
    std::lock_guard lock(mutex_);
    dialogs_.push_back(spec);
    pending_answers_.push_back(std::move(on_answer));
  }
  Result<void> set_app_menu(const std::string&, const std::vector<fw::MenuItem>& bar,
                            std::function<void(const std::string&)> on_menu_event) override {
    std::lock_guard lock(mutex_);
    menu_bar_ = bar;
    menu_handler_ = std::move(on_menu_event);
    return ok();
  }
  Result<void> popup_menu(const std::string&, const std::vector<fw::MenuItem>& items, double x, double y) override {
    std::lock_guard lock(mutex_);
    popups_.push_back({items, x, y});
    return ok();
  }
  void show_open_files_dialog(const std::string&, fw::OpenFilesDialogSpec spec,
                              std::function<void(std::optional<std::vector<std::string>>)> on_result) override {
    std::lock_guard lock(mutex_);
    picker_ = spec;
    picker_result_ = std::move(on_result);
  }
  std::optional<std::string> page_url(const std::string&) override { return main_page_url_; }
  void reload_page(const std::string& label) override { record_page_call("reload " + label); }
  void paste_into(const std::string& label) override { record_page_call("paste " + label); }
  bool has_webkit_feature(const std::string& name) override { return webkit_features_.count(name) > 0; }
  Result<void> reveal_file(const std::string& path) override {
    std::lock_guard lock(mutex_);
    revealed_.push_back(path);
    return ok();
  }

  // Test controls
  struct Popup {
    std::vector<fw::MenuItem> items;
    double x, y;
  };
  std::vector<Popup> popups() {
    std::lock_guard lock(mutex_);
    return popups_;
  }
  std::vector<fw::MenuItem> menu_bar() {
    std::lock_guard lock(mutex_);
    return menu_bar_;
  }
  // Chooses a menu item as the user would.
  void choose(const std::string& id) {
    std::function<void(const std::string&)> h;
    {
      std::lock_guard lock(mutex_);
      h = menu_handler_;
    }
    if (h) h(id);
  }
  std::optional<fw::OpenFilesDialogSpec> picker() {
    std::lock_guard lock(mutex_);
    return picker_;
  }
  void answer_picker(std::optional<std::vector<std::string>> uris) {
    std::function<void(std::optional<std::vector<std::string>>)> r;
    {
      std::lock_guard lock(mutex_);
      r = std::move(picker_result_);
    }
    if (r) std::thread([r, uris] { r(uris); }).join();
  }
  std::vector<std::string> page_calls() {
    std::lock_guard lock(mutex_);
    return page_calls_;
  }
  std::optional<std::string> main_page_url_ = "vexaro-app://localhost/index.html";
  std::set<std::string> webkit_features_ = {"PreferPageRenderingUpdatesNear60FPS"};
  std::shared_ptr<FakeChildWebview> fake_child(const std::string& label) {
    std::lock_guard lock(mutex_);
    for (const auto& c : children_)
      if (c->label() == label) return c;
    return nullptr;
  }
  std::vector<std::string> child_labels() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& c : children_) out.push_back(c->label());
    return out;
  }
  void remove_child(const std::string& label) {
    std::lock_guard lock(mutex_);
    std::erase_if(children_, [&](const auto& c) { return c->label() == label; });
    ++closed_[label];
  }
  int closed(const std::string& label) {
    std::lock_guard lock(mutex_);
    return closed_[label];
  }
  // The next creation fails with this text (empty: succeeds).
  void fail_next_creation(std::string error) {
    std::lock_guard lock(mutex_);
    creation_error_ = std::move(error);
  }
  // Runs while a webview is being created (on the "main thread" of the test).
  std::function<void(const std::string& label)> during_creation;
  std::vector<fw::MessageDialogSpec> dialogs() {
    std::lock_guard lock(mutex_);
    return dialogs_;
  }
  // Answers the oldest open dialog, on a thread of its own as the toolkit does.
  void answer_dialog(bool confirmed);
  std::vector<std::string> focused_pages() {
    std::lock_guard lock(mutex_);
    return focused_pages_;
  }
  std::vector<std::string> revealed() {
    std::lock_guard lock(mutex_);
    return revealed_;
  }
  void remove_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
  }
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
  std::vector<std::shared_ptr<FakeChildWebview>> children_;
  std::map<std::string, int> closed_;
  std::string creation_error_;
  std::vector<fw::MessageDialogSpec> dialogs_;
  std::deque<std::function<void(bool)>> pending_answers_;
  std::vector<std::string> focused_pages_;
  std::vector<std::string> revealed_;
  std::vector<fw::MenuItem> menu_bar_;
  std::function<void(const std::string&)> menu_handler_;
  std::vector<Popup> popups_;
  std::optional<fw::OpenFilesDialogSpec> picker_;
  std::function<void(std::optional<std::vector<std::string>>)> picker_result_;
  std::vector<std::string> page_calls_;
  void record_page_call(std::string what) {
    std::lock_guard lock(mutex_);
    page_calls_.push_back(std::move(what));
  }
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
