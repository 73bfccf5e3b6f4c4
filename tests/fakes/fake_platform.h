#pragma once
// A platform without a desktop: records what the program asks of it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/access.h"
#include "framework/app.h"
#include "framework/events.h"
#include "framework/invoke.h"
#include "framework/json.h"
#include "framework/keyring.h"
#include "framework/platform.h"
#include "framework/task_runtime.h"

namespace vexaro::testing {

class FakeWindow : public fw::Window {
 public:
  FakeWindow(fw::MainThread& main, std::string label) : fw::Window(main, std::move(label)) {}

  // Test controls
  void set_geometry(fw::LogicalSize size, double scale) {
    std::lock_guard lock(mutex_);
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

 protected:
  void show_impl() override { record("show"); }
  void unminimize_impl() override { record("unminimize"); }
  void set_focus_impl() override { record("set_focus"); }
  void maximize_impl() override { record("maximize"); }
  void minimize_impl() override { record("minimize"); }
  void toggle_maximize_impl() override { record("toggle_maximize"); }
  void close_impl() override { record("close"); }
  void start_dragging_impl() override { record("start_dragging"); }
  void destroy_impl() override { record("destroy"); }
  void set_event_handler_impl(std::function<bool(fw::WindowEvent)> handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  bool is_maximized_impl() override { return false; }
  bool is_minimized_impl() override { return false; }
  bool is_focused_impl() override { return true; }
  bool is_visible_impl() override { return true; }
  bool is_fullscreen_impl() override { return false; }
  std::string title_impl() override { return "Vexaro"; }
  fw::LogicalSize inner_size_impl() override {
    std::lock_guard lock(mutex_);
    return size_;
  }
  double scale_factor_impl() override {
    std::lock_guard lock(mutex_);
    return scale_;
  }

 private:
  void record(const char* what) {
    std::lock_guard lock(mutex_);
    calls_.push_back(what);
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::function<bool(fw::WindowEvent)> handler_;
  fw::LogicalSize size_{1440, 900};
  double scale_ = 2;
};

// A child webview that records what it is asked to do.
class FakeChildWebview : public fw::ChildWebview {
 public:
  FakeChildWebview(fw::MainThread& main, std::string window_label, fw::ChildWebviewSpec spec)
      : fw::ChildWebview(main, std::move(window_label), spec.label), spec_(std::move(spec)), url_(spec_.url) {}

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
  // The first document-start script's text once it was replaced; none before.
  std::optional<std::string> replaced_first_script() {
    std::lock_guard lock(mutex_);
    return first_script_;
  }
  // Whether the webview waits for a draw, and draws: runs what waits for it (main thread).
  bool waits_for_draw() {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(on_drawn_);
  }
  void draw() {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      fn = std::exchange(on_drawn_, nullptr);
    }
    if (fn) fn();
  }
  std::atomic<bool>* hold_draws = nullptr;

 protected:
  std::optional<std::string> url_impl() override {
    std::lock_guard lock(mutex_);
    return url_;
  }
  void replace_first_script_impl(const fw::UserScript& script) override {
    record("replace_first_script");
    std::lock_guard lock(mutex_);
    first_script_ = script.source;
  }
  void show_impl() override { record("show"); }
  void hide_impl() override { record("hide"); }
  void focus_impl() override { record("focus"); }
  // Draws at once unless the platform holds draws (FakePlatform::hold_draws).
  void when_drawn_impl(std::function<void()> fn) override;
  void set_bounds_impl(const fw::Rect& bounds) override {
    std::lock_guard lock(mutex_);
    bounds_ = bounds;
  }
  void navigate_impl(const std::string& url) override {
    record("navigate " + url);
    std::lock_guard lock(mutex_);
    url_ = url;
  }
  void reload_impl() override { record("reload"); }
  void evaluate_impl(const std::string&) override { record("evaluate"); }
  void set_muted_impl(bool muted) override { record(muted ? "mute" : "unmute"); }
  void close_impl() override;

 private:
  void record(std::string what) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(what));
  }
  fw::ChildWebviewSpec spec_;
  std::mutex mutex_;
  std::optional<std::string> url_;
  std::optional<std::string> first_script_;
  fw::Rect bounds_;
  std::vector<std::string> calls_;
  std::function<void()> on_drawn_;
};

// A keyring in memory, keyed by schema and attributes (in any order).
class MemoryKeyring : public fw::Keyring {
 public:
  Result<std::optional<std::string>> load(const fw::KeyringItem& item) override {
    std::lock_guard lock(mutex_);
    auto it = items_.find(key(item));
    if (it == items_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second.second);
  }
  Result<void> store(const fw::KeyringItem& item, const std::string& label, const std::string& secret) override {
    std::lock_guard lock(mutex_);
    items_[key(item)] = {label, secret};
    return ok();
  }
  Result<void> remove(const fw::KeyringItem& item) override {
    std::lock_guard lock(mutex_);
    items_.erase(key(item));
    return ok();
  }
  // Label and secret of the item, when stored.
  std::optional<std::pair<std::string, std::string>> find(const fw::KeyringItem& item) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(key(item));
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }

 private:
  using Key = std::pair<std::string, std::set<std::pair<std::string, std::string>>>;
  static Key key(const fw::KeyringItem& item) {
    return {item.schema, {item.attributes.begin(), item.attributes.end()}};
  }
  std::mutex mutex_;
  std::map<Key, std::pair<std::string, std::string>> items_;
};

class FakePlatform : public fw::Platform {
 public:
  FakePlatform() : fw::Platform(std::make_shared<MemoryKeyring>()) {}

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
  // Answers the open picker; the answer has run when this returns.
  void answer_picker(std::optional<std::vector<std::string>> uris) {
    std::function<void(std::optional<std::vector<std::string>>)> r;
    {
      std::lock_guard lock(mutex_);
      r = std::move(picker_result_);
      picker_result_ = nullptr;
    }
    if (r) r(std::move(uris));
  }
  std::vector<std::string> page_calls() {
    std::lock_guard lock(mutex_);
    return page_calls_;
  }
  std::optional<std::string> main_page_url_ = "vexaro-app://localhost/index.html";
  std::set<std::string> webkit_features_ = {"PreferPageRenderingUpdatesNear60FPS"};
  std::shared_ptr<FakeChildWebview> fake_child(const std::string& label) {
    return std::dynamic_pointer_cast<FakeChildWebview>(child_webview(label));
  }
  std::vector<std::string> child_labels() {
    std::vector<std::string> out;
    for (const auto& c : child_webviews("main")) out.push_back(c->label());
    return out;
  }
  void remove_child(const std::string& label) {
    remove_child_webview(label);
    std::lock_guard lock(mutex_);
    ++closed_[label];
  }
  int closed(const std::string& label) {
    std::lock_guard lock(mutex_);
    return closed_[label];
  }
  // The next creation fails with this text (empty: succeeds).
  // Child webviews made from here on keep what waits for their draw until the test draws
  // them (FakeChildWebview::draw); by default they draw at once.
  void hold_draws(bool hold) { hold_draws_ = hold; }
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
  // Answers the oldest open dialog (`times` times, as a toolkit that reports a dialog's
  // response and then its destruction) and plays the main loop, where the answer runs:
  // it has run when this returns.
  void answer_dialog(bool confirmed, int times = 1);
  std::vector<std::string> focused_pages() {
    std::lock_guard lock(mutex_);
    return focused_pages_;
  }
  std::vector<std::string> revealed() {
    std::lock_guard lock(mutex_);
    return revealed_;
  }
  void remove_window(const std::string& label) { (void)fw::Platform::remove_window(label); }
  std::shared_ptr<FakeWindow> add_window(const std::string& label) {
    auto w = std::make_shared<FakeWindow>(*this, label);
    fw::Platform::add_window(w);
    return w;
  }
  // Runs what was posted to the main thread, as the event loop would, until nothing is
  // left.
  void drain_main() {
    while (take_wake()) run_posted();
  }
  // Plays the main loop until `done` holds: runs what is posted as it arrives, and looks
  // again after every post (and every few milliseconds, for what workers finish without
  // posting). False when ten seconds pass first.
  bool run_main_until(const std::function<bool()>& done);
  // The main loop's timers that have not fired, by their delays, in the order started.
  std::vector<std::chrono::milliseconds> timers() {
    std::lock_guard lock(mutex_);
    std::vector<std::chrono::milliseconds> out;
    for (const auto& [id, delay] : timers_) out.push_back(delay);
    return out;
  }
  // Fires every timer that has not fired, as if their time had passed (main thread).
  void fire_timers() {
    std::map<std::uint64_t, std::chrono::milliseconds> due;
    {
      std::lock_guard lock(mutex_);
      due.swap(timers_);
    }
    for (const auto& [id, delay] : due) fire_timer(id);
  }
  // The event loop has ended, as after the toolkit's loop returns.
  void end_loop() { end_main_loop(); }
  std::vector<bool> themes() {
    std::lock_guard lock(mutex_);
    return themes_;
  }
  // The webviews whose pages handed the URLs over, in order.
  std::vector<std::string> handed_over_by() {
    std::lock_guard lock(mutex_);
    return handed_over_by_;
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<std::pair<std::string, std::string>> scripts() {
    std::lock_guard lock(mutex_);
    return scripts_;
  }
  void fail_opener_with(std::string error) {
    std::lock_guard lock(mutex_);
    opener_error_ = std::move(error);
  }
  int restarts() {
    std::lock_guard lock(mutex_);
    return restarts_;
  }
  // Answers run on a thread of their own that the fake joins, so a test sees their
  // effect as soon as it has answered. With `true`, they go to the application's threads
  // as in the product.
  void route_answers_to_app(bool on) { answers_to_app_ = on; }

 protected:
  void wake_main_impl() override {
    {
      std::lock_guard lock(mutex_);
      wake_ = true;
    }
    woken_.notify_all();
  }
  void start_timer_impl(std::uint64_t id, std::chrono::milliseconds delay) override {
    std::lock_guard lock(mutex_);
    timers_.emplace(id, delay);
  }
  void deliver_answer(std::function<void()> fn) override {
    if (answers_to_app_) {
      fw::Platform::deliver_answer(std::move(fn));
      return;
    }
    std::thread(std::move(fn)).join();
  }
  void set_dark_theme_impl(bool dark) override {
    std::lock_guard lock(mutex_);
    themes_.push_back(dark);
  }
  Result<void> launch_default_for_uri_impl(const std::string& url) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    if (opener_error_.empty()) return ok();
    return make_error(opener_error_);
  }
  // The fake has no real input: every page's hand-over counts as the user's, and is
  // opened as the opener would open it.
  void hand_over_from_page_impl(const std::string& label, const std::string& url) override {
    std::lock_guard lock(mutex_);
    handed_over_by_.push_back(label);
    opened_.push_back(url);
  }
  void evaluate_script_impl(const std::string& label, const std::string& script) override {
    std::lock_guard lock(mutex_);
    scripts_.emplace_back(label, script);
  }
  void exit_impl(int code) override {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
  }
  void restart_impl() override {
    std::lock_guard lock(mutex_);
    ++restarts_;
  }
  Result<void> create_child_webview_impl(const std::string& window_label, fw::ChildWebviewSpec spec) override;
  void focus_window_page_impl(const std::string& label) override {
    std::lock_guard lock(mutex_);
    focused_pages_.push_back(label);
  }
  void show_message_dialog_impl(const std::string&, const fw::MessageDialogSpec& spec,
                                std::function<void(bool)> answer) override {
    std::lock_guard lock(mutex_);
    dialogs_.push_back(spec);
    pending_answers_.push_back(std::move(answer));
  }
  Result<void> set_app_menu_impl(const std::string&, const std::vector<fw::MenuItem>& bar,
                                 std::function<void(const std::string&)> on_menu_event) override {
    std::lock_guard lock(mutex_);
    menu_bar_ = bar;
    menu_handler_ = std::move(on_menu_event);
    return ok();
  }
  Result<void> popup_menu_impl(const std::string&, const std::vector<fw::MenuItem>& items, double x,
                               double y) override {
    std::lock_guard lock(mutex_);
    popups_.push_back({items, x, y});
    return ok();
  }
  void show_open_files_dialog_impl(const std::string&, const fw::OpenFilesDialogSpec& spec,
                                   std::function<void(std::optional<std::vector<std::string>>)> answer) override {
    std::lock_guard lock(mutex_);
    picker_ = spec;
    picker_result_ = std::move(answer);
  }
  std::optional<std::string> page_url_impl(const std::string&) override { return main_page_url_; }
  void reload_page_impl(const std::string& label) override { record_page_call("reload " + label); }
  bool has_webkit_feature_impl(const std::string& name) override { return webkit_features_.count(name) > 0; }
  void reveal_file_impl(const std::string& path) override {
    std::lock_guard lock(mutex_);
    revealed_.push_back(path);
  }

 private:
  bool take_wake() {
    std::lock_guard lock(mutex_);
    return std::exchange(wake_, false);
  }
  void record_page_call(std::string what) {
    std::lock_guard lock(mutex_);
    page_calls_.push_back(std::move(what));
  }

  std::mutex mutex_;
  std::condition_variable woken_;
  bool wake_ = false;
  std::map<std::uint64_t, std::chrono::milliseconds> timers_;
  std::atomic<bool> answers_to_app_{false};
  std::atomic<bool> hold_draws_{false};
  std::vector<bool> themes_;
  std::vector<std::string> opened_;
  std::vector<std::string> handed_over_by_;
  std::vector<std::pair<std::string, std::string>> scripts_;
  std::string opener_error_;
  int exit_code_ = -1;
  int restarts_ = 0;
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
  // Waits while this thread plays the main loop of `platform` (for commands whose work
  // waits for the main thread).
  std::string wait_playing_main(FakePlatform& platform);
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
