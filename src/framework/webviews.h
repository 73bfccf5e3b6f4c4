#pragma once
// Child webviews of a window (the tabs), as feature modules see them, and the native
// message dialog.
//
// The same thread contract as fw::Window: public operations may be called from any
// thread and hop to the main thread once (commands are posted, queries wait); the
// backend's *_impl methods run on the main thread only.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/main_thread.h"
#include "support/result.h"

namespace vexaro::fw {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

enum class ScriptFrames { TopOnly, AllFrames };

struct UserScript {
  std::string source;
  ScriptFrames frames = ScriptFrames::TopOnly;
};

enum class PageLoad { Started, Finished };

struct DownloadEvent {
  enum class Kind { Requested, Finished } kind = Kind::Requested;
  std::string url;
  std::optional<std::string> path;  // Finished: where the file was saved
  bool success = false;
};

// How a child webview is made and what it reports. Callbacks run on the main thread.
struct ChildWebviewSpec {
  std::string label;
  std::string url;
  Rect bounds;
  std::vector<UserScript> scripts;  // injected at document start, in this order
  bool clipboard_access = true;
  // WebKit features switched off for this webview (names of WebKit's feature list).
  std::vector<std::string> disabled_features;
  // Whether a page at this URL may read the clipboard without a paste confirmation.
  std::function<bool(const std::string& url)> allow_clipboard_read;

  std::function<void(const std::string& label, PageLoad, const std::string& url)> on_page_load;
  std::function<void(const std::string& label, const std::string& title)> on_title_changed;
  // A navigation in any frame (WebKit does not say which); true: allow.
  std::function<bool(const std::string& url)> on_navigation;
  // The request of the top frame's document, then each of its redirects.
  std::function<void(const std::string& url)> on_top_frame_request;
  // A new window asked for; `user_gesture` tells whether the user asked for it (a click)
  // or a script or form did alone. The webview never opens a window itself.
  std::function<void(const std::string& url, bool user_gesture)> on_new_window;
  std::function<void(const DownloadEvent&)> on_download;
};

class ChildWebview : public std::enable_shared_from_this<ChildWebview> {
 public:
  ChildWebview(MainThread& main, std::string window_label, std::string label)
      : main_(main), window_label_(std::move(window_label)), label_(std::move(label)) {}
  virtual ~ChildWebview() = default;
  ChildWebview(const ChildWebview&) = delete;
  ChildWebview& operator=(const ChildWebview&) = delete;

  const std::string& label() const { return label_; }
  const std::string& window_label() const { return window_label_; }

  // The current URL, when it can be read.
  std::optional<std::string> url();
  // Shows the webview above its window's other child webviews.
  void show();
  void hide();
  void focus();
  // Runs `fn` on the main thread once the webview's page has drawn a frame on screen
  // after this call, or after a short bound when it does not. Never runs once the
  // webview is closed; a later call replaces a pending one.
  void when_drawn(std::function<void()> fn);
  void set_bounds(const Rect& bounds);
  void navigate(const std::string& url);
  void reload();
  void evaluate(const std::string& script);
  void set_muted(bool muted);
  // Replaces the first of the spec's document-start scripts for the documents loaded from
  // now on; the others keep their places.
  void replace_first_script(UserScript script);
  // Destroys the webview; later commands are dropped.
  void close();

  bool gone() const { return gone_.load(); }

 protected:
  // The backend: main thread only.
  virtual std::optional<std::string> url_impl() = 0;
  virtual void show_impl() = 0;
  virtual void hide_impl() = 0;
  virtual void focus_impl() = 0;
  virtual void when_drawn_impl(std::function<void()> fn) = 0;
  virtual void set_bounds_impl(const Rect& bounds) = 0;
  virtual void navigate_impl(const std::string& url) = 0;
  virtual void reload_impl() = 0;
  virtual void evaluate_impl(const std::string& script) = 0;
  virtual void set_muted_impl(bool muted) = 0;
  virtual void replace_first_script_impl(const UserScript& script) = 0;
  virtual void close_impl() = 0;

  void mark_gone() { gone_ = true; }

 private:
  // Runs `fn` on the main thread unless the webview is gone by then.
  void command(std::function<void(ChildWebview&)> fn);

  MainThread& main_;
  const std::string window_label_;
  const std::string label_;
  std::atomic<bool> gone_{false};
};

struct MessageDialogSpec {
  std::string title;
  std::string message;  // shown as plain text
  std::string confirm_label;
  std::string cancel_label;
};

// Windows hold child webviews, and dialogs ask the user.
class WebviewHost : public MainThread {
 public:
  ~WebviewHost() override;

  // Creates a child webview of the window (waits for the main thread).
  Result<void> create_child_webview(const std::string& window_label, ChildWebviewSpec spec);
  std::shared_ptr<ChildWebview> child_webview(const std::string& label) const;
  // The child webviews of a window, in creation order.
  std::vector<std::shared_ptr<ChildWebview>> child_webviews(const std::string& window_label) const;
  // Gives the keyboard focus to the window's own page.
  void focus_window_page(const std::string& window_label);
  // Shows a modal message dialog over the window. `on_answer` runs exactly once, on the
  // main thread after the dialog's own handler has returned: true for the confirming
  // button. A dialog still open when the main loop ends is answered false as it ends; one
  // shown after that is answered false at once, on the calling thread.
  void show_message_dialog(const std::string& window_label, MessageDialogSpec spec,
                           std::function<void(bool confirmed)> on_answer);
  // Shows the file in the file manager, selected (or its folder when that is not
  // possible). Nothing waits for the file manager; a failure is logged.
  void reveal_file(const std::string& path);

  // Runs the pickers' answers on the application's threads; set by the
  // application object for its lifetime.
  void set_answer_runner(std::function<void(std::function<void()>)> runner);

 protected:
  virtual Result<void> create_child_webview_impl(const std::string& window_label, ChildWebviewSpec spec) = 0;
  virtual void focus_window_page_impl(const std::string& window_label) = 0;
  // `answer` may be called on the main thread, once; the host routes it.
  virtual void show_message_dialog_impl(const std::string& window_label, const MessageDialogSpec& spec,
                                        std::function<void(bool)> answer) = 0;
  virtual void reveal_file_impl(const std::string& path) = 0;

  // The registry of child webviews, kept by the backend (any thread).
  void add_child_webview(std::shared_ptr<ChildWebview> webview);
  void remove_child_webview(const std::string& label);

  // Where a one-shot answer runs: on the application's threads (the pickers, whose
  // answers go on to read files), or on the main thread (the message dialogs).
  enum class AnswerOn { AppThread, MainThread };
  // Makes `on_answer` a one-shot answer that runs where `where` says and is given
  // `cancelled` when the loop ends first. The result may be called from any thread, any
  // number of times; only the first call counts. Defined in platform.cpp, for the
  // answers of the dialogs and pickers there.
  template <class T>
  std::function<void(T)> register_answer(std::function<void(T)> on_answer, T cancelled,
                                         AnswerOn where = AnswerOn::AppThread);
  // Hands `fn` to the answer runner. The default runs it on the application's threads.
  virtual void deliver_answer(std::function<void()> fn);
  // Runs `fn` on the main thread after the current handler; at once once the loop has
  // ended (the cancellations of on_main_loop_ended run there).
  void deliver_answer_on_main(std::function<void()> fn);

  // The loop has ended: every open dialog and picker is answered with its cancelled
  // value, and later ones are answered so at once.
  void on_main_loop_ended() override;

 private:
  // Keeps `cancel` until the answer comes; 0 once answers are closed.
  std::uint64_t remember_answer(std::function<void()> cancel);
  void forget_answer(std::uint64_t id);

  mutable std::mutex registry_mutex_;
  std::vector<std::shared_ptr<ChildWebview>> children_;  // creation order

  std::mutex answers_mutex_;
  std::uint64_t next_answer_ = 0;
  std::map<std::uint64_t, std::function<void()>> open_answers_;  // id -> cancel
  bool answers_closed_ = false;
  std::mutex runner_mutex_;
  std::function<void(std::function<void()>)> answer_runner_;
};

}  // namespace vexaro::fw
