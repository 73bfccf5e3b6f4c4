/*
 * Queues calls from any thread for the main loop and keeps delayed ones by number until their
 * timer fires. A post wakes the backend, whose run_posted takes the whole queue at once. One mutex
 * guards the queue, the timers and the flags, and calls run outside it, so they may post again.
 * Once `ended` is set it stays set.
 */
#include "framework/main_thread.h"

#include <deque>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "support/log.h"

namespace vexaro::fw {

struct MainThread::State {
  const std::thread::id main_thread = std::this_thread::get_id();
  mutable std::mutex mutex;
  std::deque<std::function<void()>> queue;
  bool wake_pending = false;
  bool ended = false;
  std::uint64_t next_timer = 0;
  std::map<std::uint64_t, std::function<void()>> timers;
};

MainThread::MainThread() : state_(std::make_unique<State>()) {}

MainThread::~MainThread() = default;

bool MainThread::is_main_thread() const { return std::this_thread::get_id() == state_->main_thread; }

void MainThread::wait_for_main(std::function<void()> fn) {
  if (is_main_thread())
    throw std::logic_error("run_on_main_and_wait called on the main thread; it would deadlock");
  // The posted call owns the task: when it is dropped unrun (the loop ended), the promise
  // breaks and the wait below ends.
  auto task = std::make_shared<std::packaged_task<void()>>(std::move(fn));
  auto done = task->get_future();
  post_to_main([task = std::move(task)] { (*task)(); });
  try {
    // Rethrows whatever `fn` threw, so only the broken promise is translated.
    done.get();
  } catch (const std::future_error& e) {
    if (e.code() == std::future_errc::broken_promise) throw MainLoopEnded();
    throw;
  }
}

void MainThread::post_to_main(std::function<void()> fn) {
  bool wake = false;
  {
    std::unique_lock lock(state_->mutex);
    if (state_->ended) {
      lock.unlock();
      fn = nullptr;  // destroyed outside the lock: its captures may post again
      return;
    }
    state_->queue.push_back(std::move(fn));
    // Of three posts made before run_posted starts, the first finds false and wakes the backend;
    // the other two find true and rely on that wake.
    wake = !std::exchange(state_->wake_pending, true);
  }
  if (wake) wake_main_impl();
}

void MainThread::post_to_main_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  std::uint64_t id = 0;
  {
    std::unique_lock lock(state_->mutex);
    if (state_->ended) {
      lock.unlock();
      fn = nullptr;
      return;
    }
    // The entry is stored before the timer starts, so even a zero delay finds it. Numbers start at
    // 1.
    id = ++state_->next_timer;
    state_->timers.emplace(id, std::move(fn));
  }
  start_timer_impl(id, delay);
}

void MainThread::fire_timer(std::uint64_t id) {
  std::function<void()> fn;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->timers.find(id);
    // No entry means end_main_loop took it or it has already fired.
    if (it == state_->timers.end()) return;
    fn = std::move(it->second);
    state_->timers.erase(it);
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
    std::lock_guard lock(state_->mutex);
    // Cleared under the same lock that takes the queue: a call posted while the batch runs asks
    // for a new wake instead of being stranded.
    state_->wake_pending = false;
    if (state_->ended) return;
    batch.swap(state_->queue);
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
  // Swapped into locals so that captures are destroyed after the lock is released; a destructor
  // that posts then finds `ended` set and its call is dropped, where under the lock it would
  // deadlock.
  std::deque<std::function<void()>> dropped;
  std::map<std::uint64_t, std::function<void()>> timers;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->ended) return;
    state_->ended = true;
    dropped.swap(state_->queue);
    timers.swap(state_->timers);
  }
  // Destroying the calls breaks the promises of the workers waiting for them.
  dropped.clear();
  timers.clear();
  on_main_loop_ended();
}

bool MainThread::main_loop_ended() const {
  std::lock_guard lock(state_->mutex);
  return state_->ended;
}

}  // namespace vexaro::fw
