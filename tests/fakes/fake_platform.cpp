#include "fakes/fake_platform.h"

#include <chrono>
#include <utility>

namespace vexaro::testing {

void FakeChildWebview::close() {
  record("close");
  if (on_close) on_close(spec_.label);
}

Result<void> FakePlatform::create_child_webview(const std::string&, fw::ChildWebviewSpec spec) {
  if (during_creation) during_creation(spec.label);
  std::lock_guard lock(mutex_);
  if (!creation_error_.empty()) return make_error(std::exchange(creation_error_, ""));
  auto child = std::make_shared<FakeChildWebview>(std::move(spec));
  child->on_close = [this](const std::string& label) { remove_child(label); };
  children_.push_back(child);
  return ok();
}

void FakePlatform::answer_dialog(bool confirmed) {
  std::function<void(bool)> answer;
  {
    std::lock_guard lock(mutex_);
    if (pending_answers_.empty()) return;
    answer = std::move(pending_answers_.front());
    pending_answers_.pop_front();
  }
  std::thread([answer, confirmed] { answer(confirmed); }).join();
}

std::string RecordingResponder::wait() {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, std::chrono::seconds(10), [this] { return !answer_.empty(); });
  return answer_;
}

}  // namespace vexaro::testing
