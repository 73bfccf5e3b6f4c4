/*
 * Creates fake webviews and plays their draws, dialog answers and the main loop for tests.
 * Callbacks run with no lock held, so they can call back into the fakes. Each timed wait gives up
 * after ten seconds, so a missing answer cannot hang a test.
 */
#include "fakes/fake_platform.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace vexaro::testing {

void FakeChildWebview::when_drawn_impl(std::function<void()> fn) {
  if (!hold_draws || !hold_draws->load()) {
    fn();
    return;
  }
  std::lock_guard lock(mutex_);
  on_drawn_ = std::move(fn);
}

void FakeChildWebview::close_impl() {
  {
    // A closed webview never draws.
    std::lock_guard lock(mutex_);
    on_drawn_ = nullptr;
  }
  record("close");
  if (on_close) on_close(label());
}

Result<void> FakePlatform::create_child_webview_impl(const std::string& window_label, fw::ChildWebviewSpec spec) {
  // Runs before the checks below, so they see whatever the hook changed.
  if (during_creation) during_creation(spec.label);
  {
    std::lock_guard lock(mutex_);
    // The exchange empties the text, so one request fails one creation.
    if (!creation_error_.empty()) return make_error(std::exchange(creation_error_, ""));
  }
  // As the real backend: one webview per label.
  if (child_webview(spec.label)) return make_error("a webview with label " + spec.label + " already exists");
  auto child = std::make_shared<FakeChildWebview>(*this, window_label, std::move(spec));
  child->on_close = [this](const std::string& label) { remove_child(label); };
  // Shares the flag, not its value: later changes also reach webviews that already exist.
  child->hold_draws = &hold_draws_;
  add_child_webview(child);
  return ok();
}

void FakePlatform::answer_dialog(bool confirmed, int times) {
  std::function<void(bool)> answer;
  {
    std::lock_guard lock(mutex_);
    if (pending_answers_.empty()) return;
    answer = std::move(pending_answers_.front());
    // Popped before it runs, so `times` = 2 calls this same answer twice, not the next dialog's.
    pending_answers_.pop_front();
  }
  for (int i = 0; i < times; ++i) answer(confirmed);
  drain_main();
}

bool FakePlatform::run_main_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    drain_main();
    if (done()) return true;
    std::unique_lock lock(mutex_);
    // The wait leaves `wake_` set for drain_main to consume; a wake at the deadline still gets
    // another round.
    if (!woken_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)),
                           [this] { return wake_; }) &&
        std::chrono::steady_clock::now() >= deadline)
      return false;
  }
}

std::string RecordingResponder::wait() {
  std::unique_lock lock(mutex_);
  // On timeout the returned string is empty.
  cv_.wait_for(lock, std::chrono::seconds(10), [this] { return !answer_.empty(); });
  return answer_;
}

std::string RecordingResponder::wait_playing_main(FakePlatform& platform) {
  platform.run_main_until([this] { return !answer().empty(); });
  // What the command posted before it answered has run too.
  platform.drain_main();
  return answer();
}

}  // namespace vexaro::testing
