#pragma once
// The asynchronous task runtime: a pool of worker threads that grows when every worker
// is busy, so a task that blocks for minutes (a sign-in waiting for the browser) never
// starves the others on a small machine. Idle workers beyond the core size retire.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vexaro::fw {

class TaskRuntime {
 public:
  explicit TaskRuntime(std::size_t core_workers = 2, std::size_t max_workers = 256);
  ~TaskRuntime();  // stops and joins every worker; queued tasks still run first
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Starts `task` on a worker. After shutdown() the task runs on a thread of its own,
  // which the next shutdown() (or the destructor) joins.
  void spawn(std::function<void()> task);
  // Runs the queued tasks, then joins every worker and every thread started after an
  // earlier shutdown. Idempotent.
  void shutdown();

  std::size_t worker_count() const;
  // True once shutdown() has begun: a long task polls it to give up promptly, so that an
  // exit never waits for a download.
  bool stopping() const;

 private:
  void worker_loop();

  const std::size_t core_workers_;
  const std::size_t max_workers_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_done_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::vector<std::thread> late_threads_;  // tasks spawned after shutdown
  std::vector<std::thread::id> retired_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace vexaro::fw
