#include "framework/main_thread.h"

#include <exception>
#include <utility>
#include <string>

#include "support/log.h"

namespace vexaro::fw {

MainThread::MainThread() : main_thread_(std::this_thread::get_id()) {}

MainThread::~MainThread() = default;

void MainThread::post_to_main(std::function<void()> fn) {
  bool wake = false;
  {
    std::unique_lock lock(mutex_);
    if (ended_) {
      lock.unlock();
      fn = nullptr;  // destroyed outside the lock: its captures may post again
      return;
    }
    queue_.push_back(std::move(fn));
    wake = !std::exchange(wake_pending_, true);
  }
  if (wake) wake_main_impl();
}

void MainThread::post_to_main_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  std::uint64_t id = 0;
  {
    std::unique_lock lock(mutex_);
    if (ended_) {
      lock.unlock();
      fn = nullptr;
      return;
    }
    id = ++next_timer_;
    timers_.emplace(id, std::move(fn));
  }
  start_timer_impl(id, delay);
}

void MainThread::fire_timer(std::uint64_t id) {
  std::function<void()> fn;
  {
    std::lock_guard lock(mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    fn = std::move(it->second);
    timers_.erase(it);
  }
  try {
    fn();
  } catch (const std::exception& e) {
    log_line(std::string("main-thread timer failed: ") + e.what());
  }
}

void MainThread::run_or_post(std::function<void()> fn) {
  if (is_main_thread())
    fn();
  else
    post_to_main(std::move(fn));
}

void MainThread::run_posted() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    wake_pending_ = false;
    if (ended_) return;
    batch.swap(queue_);
  }
  for (auto& fn : batch) {
    try {
      fn();
    } catch (const std::exception& e) {
      // Nothing may unwind through the toolkit's loop.
      log_line(std::string("main-thread call failed: ") + e.what());
    }
    fn = nullptr;  // what it captured goes here, on the main thread
  }
}

void MainThread::end_main_loop() {
  std::deque<std::function<void()>> dropped;
  std::map<std::uint64_t, std::function<void()>> timers;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    dropped.swap(queue_);
    timers.swap(timers_);
  }
  // Destroying the calls breaks the promises of the workers waiting for them.
  dropped.clear();
  timers.clear();
  on_main_loop_ended();
}

bool MainThread::main_loop_ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

}  // namespace vexaro::fw
