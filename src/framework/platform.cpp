// The portable half of every platform operation: the hop to the main thread, the
// registries of windows and webviews, and the routing of dialog answers.
#include "framework/platform.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace vexaro::fw {

// ---------------------------------------------------------------------------------------
// WebviewHost

WebviewHost::~WebviewHost() = default;

// Wraps a callback so that it runs at most once, with whichever comes first: the real answer, or
// `cancelled` when the main loop ends. The wrapper is handed to the dialog and also kept among the
// open answers as its own cancellation; both copies share one State, which is how each knows
// whether the other has run.
template <class T>
std::function<void(T)> WebviewHost::register_answer(std::function<void(T)> on_answer, T cancelled, AnswerOn where) {
  struct State {
    std::mutex mutex;
    std::function<void(T)> fn;
    std::uint64_t id = 0;
  };
  auto state = std::make_shared<State>();
  state->fn = std::move(on_answer);
  std::function<void(T)> answer = [this, state, where](T value) {
    std::function<void(T)> fn;
    std::uint64_t id = 0;
    {
      std::lock_guard lock(state->mutex);
      // Taking the callback out under the lock settles a race between answer and cancellation: the
      // later one finds it empty and returns. The callback itself runs outside the lock.
      fn = std::exchange(state->fn, nullptr);
      id = state->id;
    }
    if (!fn) return;
    // The id is still 0 when the cancellation comes before it is stored below. No entry has that
    // id, so nothing is erased, and on_main_loop_ended has already taken the entry out.
    forget_answer(id);
    std::function<void()> run = [fn = std::move(fn), value = std::move(value)]() mutable { fn(std::move(value)); };
    if (where == AnswerOn::MainThread)
      deliver_answer_on_main(std::move(run));
    else
      deliver_answer(std::move(run));
  };
  const std::uint64_t id = remember_answer([answer, cancelled] { answer(cancelled); });
  if (id == 0) {  // the loop has ended: nobody can answer any more
    // on_answer still gets its `cancelled` value here; the caller receives a function that does
    // nothing.
    answer(cancelled);
    return [](T) {};
  }
  {
    // Locked because the loop's end may already be running the cancellation on another thread.
    std::lock_guard lock(state->mutex);
    state->id = id;
  }
  return answer;
}

Result<void> WebviewHost::create_child_webview(const std::string& window_label, ChildWebviewSpec spec) {
  // Capturing by reference works because call_on_main hands back the lambda's result, so the
  // lambda has finished before the arguments go away. The methods that use run_or_post copy theirs
  // instead.
  return call_on_main([this, &window_label, &spec] { return create_child_webview_impl(window_label, std::move(spec)); });
}

std::shared_ptr<ChildWebview> WebviewHost::child_webview(const std::string& label) const {
  std::lock_guard lock(registry_mutex_);
  for (const auto& c : children_)
    if (c->label() == label) return c;
  // The returned shared_ptr keeps a found webview alive after the lock is released, even if it is
  // removed from the registry meanwhile.
  return nullptr;
}

std::vector<std::shared_ptr<ChildWebview>> WebviewHost::child_webviews(const std::string& window_label) const {
  std::lock_guard lock(registry_mutex_);
  std::vector<std::shared_ptr<ChildWebview>> out;
  for (const auto& c : children_)
    if (c->window_label() == window_label) out.push_back(c);
  return out;
}

void WebviewHost::add_child_webview(std::shared_ptr<ChildWebview> webview) {
  std::lock_guard lock(registry_mutex_);
  children_.push_back(std::move(webview));
}

void WebviewHost::remove_child_webview(const std::string& label) {
  std::shared_ptr<ChildWebview> gone;
  {
    std::lock_guard lock(registry_mutex_);
    auto it = std::find_if(children_.begin(), children_.end(), [&](const auto& c) { return c->label() == label; });
    if (it == children_.end()) return;
    // Moved out before the erase so that the webview's destructor does not run under
    // registry_mutex_. From here on, lookups no longer find it.
    gone = std::move(*it);
    children_.erase(it);
  }
  // The registry's reference goes after the current callback, on the main thread.
  post_to_main([gone = std::move(gone)] {});
}

void WebviewHost::focus_window_page(const std::string& window_label) {
  // The label is copied because the lambda may run after this call has returned.
  run_or_post([this, window_label] { focus_window_page_impl(window_label); });
}

void WebviewHost::show_message_dialog(const std::string& window_label, MessageDialogSpec spec,
                                      std::function<void(bool)> on_answer) {
  // Registered before the dialog is posted: if the loop ends and the post is dropped, on_answer
  // still gets false.
  auto answer = register_answer<bool>(std::move(on_answer), false, AnswerOn::MainThread);
  run_or_post([this, window_label, spec = std::move(spec), answer] {
    show_message_dialog_impl(window_label, spec, answer);
  });
}

void WebviewHost::reveal_file(const std::string& path) {
  run_or_post([this, path] { reveal_file_impl(path); });
}

void WebviewHost::set_answer_runner(std::function<void(std::function<void()>)> runner) {
  std::lock_guard lock(runner_mutex_);
  answer_runner_ = std::move(runner);
}

void WebviewHost::deliver_answer(std::function<void()> fn) {
  std::function<void(std::function<void()>)> runner;
  {
    std::lock_guard lock(runner_mutex_);
    // Copied so that the runner is called without the lock; a runner that calls set_answer_runner
    // would otherwise deadlock.
    runner = answer_runner_;
  }
  // Without an application object nobody waits for the answer; it runs where it is.
  if (runner)
    runner(std::move(fn));
  else
    fn();
}

void WebviewHost::deliver_answer_on_main(std::function<void()> fn) {
  // The answer runs once: in a later turn of the main loop or, when the loop ends before
  // that turn comes (posts are then dropped), with the cancellations of on_main_loop_ended.
  struct Once {
    std::mutex mutex;
    std::function<void()> fn;
  };
  // Shared by the two copies of `run`, the remembered one and the posted one; whichever comes
  // first empties fn and the other does nothing.
  auto once = std::make_shared<Once>();
  once->fn = std::move(fn);
  auto run = [once] {
    std::function<void()> f;
    {
      std::lock_guard lock(once->mutex);
      f = std::exchange(once->fn, nullptr);
    }
    if (f) f();
  };
  const std::uint64_t id = remember_answer(run);
  // The loop has ended, so a post would be dropped: the answer runs at once, on the calling
  // thread.
  if (id == 0) {
    run();
    return;
  }
  post_to_main([this, run, id] {
    // Takes the entry out first, so that open_answers_ does not keep an answer that has been
    // given.
    forget_answer(id);
    run();
  });
}

// Keeps `cancel` until forget_answer or the end of the loop. A result of 0 means the loop has
// ended and nothing was kept, so the caller must run its answer itself; 0 must therefore never be
// a real id.
std::uint64_t WebviewHost::remember_answer(std::function<void()> cancel) {
  std::lock_guard lock(answers_mutex_);
  if (answers_closed_) return 0;
  const std::uint64_t id = ++next_answer_;
  open_answers_[id] = std::move(cancel);
  return id;
}

void WebviewHost::forget_answer(std::uint64_t id) {
  std::lock_guard lock(answers_mutex_);
  open_answers_.erase(id);
}

void WebviewHost::on_main_loop_ended() {
  std::map<std::uint64_t, std::function<void()>> open;
  {
    std::lock_guard lock(answers_mutex_);
    // Closing and emptying under one lock leaves no gap: an answer is either in the swapped map or
    // gets 0 from remember_answer.
    answers_closed_ = true;
    open.swap(open_answers_);
  }
  // Runs without the lock because a cancellation takes answers_mutex_ again. For an open message
  // dialog, answer(false) calls forget_answer, then deliver_answer_on_main, where remember_answer
  // now gives 0, so on_answer(false) runs right here. The map's order cancels lower ids first.
  for (auto& [id, cancel] : open) cancel();
}

// ---------------------------------------------------------------------------------------
// Platform

Platform::~Platform() = default;

std::shared_ptr<Window> Platform::window(const std::string& label) const {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void Platform::add_window(std::shared_ptr<Window> window) {
  std::lock_guard lock(windows_mutex_);
  // std::move is only a cast; the pointer is emptied inside the assignment, after label() has been
  // read. A window already held under the label is replaced.
  windows_[window->label()] = std::move(window);
}

std::shared_ptr<Window> Platform::remove_window(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return nullptr;
  // Handed to the caller, so that the registry's reference is not dropped under windows_mutex_.
  auto gone = std::move(it->second);
  windows_.erase(it);
  return gone;
}

void Platform::set_dark_theme(bool dark) {
  run_or_post([this, dark] { set_dark_theme_impl(dark); });
}

Result<void> Platform::launch_default_for_uri(const std::string& url) {
  return call_on_main([this, &url] { return launch_default_for_uri_impl(url); });
}

void Platform::hand_over_from_page(const std::string& label, const std::string& url) {
  run_or_post([this, label, url] { hand_over_from_page_impl(label, url); });
}

void Platform::evaluate_script(const std::string& webview_label, const std::string& script) {
  run_or_post([this, webview_label, script] { evaluate_script_impl(webview_label, script); });
}

void Platform::exit(int code) {
  run_or_post([this, code] { exit_impl(code); });
}

void Platform::restart() {
  run_or_post([this] { restart_impl(); });
}

Result<void> Platform::set_app_menu(const std::string& window_label, const std::vector<MenuItem>& bar,
                                    std::function<void(const std::string&)> on_menu_event) {
  return call_on_main([&] { return set_app_menu_impl(window_label, bar, std::move(on_menu_event)); });
}

Result<void> Platform::popup_menu(const std::string& window_label, const std::vector<MenuItem>& items, double x,
                                  double y) {
  return call_on_main([&] { return popup_menu_impl(window_label, items, x, y); });
}

void Platform::show_open_files_dialog(const std::string& window_label, OpenFilesDialogSpec spec,
                                      std::function<void(std::optional<std::vector<std::string>>)> on_result) {
  using Uris = std::optional<std::vector<std::string>>;
  // on_result gets std::nullopt if the loop ends before the user has chosen. As with the message
  // dialog, this is registered before the post.
  auto answer = register_answer<Uris>(std::move(on_result), std::nullopt);
  run_or_post([this, window_label, spec = std::move(spec), answer] {
    show_open_files_dialog_impl(window_label, spec, answer);
  });
}

std::optional<std::string> Platform::page_url(const std::string& webview_label) {
  // Waits for the main thread's reply, unlike reload_page, which returns nothing and may finish
  // later.
  return call_on_main([&] { return page_url_impl(webview_label); });
}

void Platform::reload_page(const std::string& webview_label) {
  run_or_post([this, webview_label] { reload_page_impl(webview_label); });
}

bool Platform::has_webkit_feature(const std::string& name) {
  return call_on_main([&] { return has_webkit_feature_impl(name); });
}

}  // namespace vexaro::fw
