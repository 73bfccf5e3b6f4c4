#include "framework/task_runtime.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>

#include "framework/main_thread.h"
#include "support/log.h"

namespace vexaro::fw {
namespace {
constexpr auto kIdleRetire = std::chrono::seconds(30);

void run_guarded(std::function<void()>& task) {
  try {
    task();
  } catch (const MainLoopEnded&) {
    // The program is exiting; what the task waited for will not come.
  } catch (const std::exception& e) {
    log_line(std::string("task failed: ") + e.what());
  }
}
}  // namespace

TaskRuntime::TaskRuntime(std::size_t core_workers, std::size_t max_workers)
    : core_workers_(std::max<std::size_t>(1, core_workers)), max_workers_(std::max(core_workers_, max_workers)) {}

TaskRuntime::~TaskRuntime() { shutdown(); }

void TaskRuntime::spawn(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    late_threads_.emplace_back([t = std::move(task)]() mutable { run_guarded(t); });
    return;
  }
  queue_.push_back(std::move(task));
  if (idle_ >= queue_.size()) {
    wake_.notify_one();
    return;
  }
  if (workers_ < max_workers_) {
    ++workers_;
    // Join threads that retired earlier so their handles do not pile up.
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (std::find(retired_.begin(), retired_.end(), it->get_id()) != retired_.end()) {
        retired_.erase(std::find(retired_.begin(), retired_.end(), it->get_id()));
        it->join();  // already out of worker_loop; returns at once
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
    threads_.emplace_back([this] { worker_loop(); });
  } else {
    wake_.notify_one();
  }
}

void TaskRuntime::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run_guarded(task);
      task = nullptr;
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    const bool woke = wake_.wait_for(lock, kIdleRetire, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (!woke && workers_ > core_workers_) {
      --workers_;
      retired_.push_back(std::this_thread::get_id());
      return;
    }
  }
  --workers_;
  all_done_.notify_all();
}

void TaskRuntime::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
    retired_.clear();
  }
  wake_.notify_all();
  // Then the tasks spawned after the workers stopped, including by the tasks joined here.
  std::optional<std::thread> self;
  for (;;) {
    for (auto& t : threads) {
      if (t.get_id() == std::this_thread::get_id())
        self = std::move(t);  // a task shutting the runtime down cannot join itself
      else
        t.join();
    }
    threads.clear();
    std::lock_guard lock(mutex_);
    threads.swap(late_threads_);
    if (threads.empty()) {
      // Joined by a later shutdown from another thread.
      if (self) late_threads_.push_back(std::move(*self));
      break;
    }
  }
}

bool TaskRuntime::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

std::size_t TaskRuntime::worker_count() const {
  std::lock_guard lock(mutex_);
  return workers_;
}

}  // namespace vexaro::fw
