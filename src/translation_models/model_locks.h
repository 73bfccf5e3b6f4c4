#pragma once
// One lock per model file, granted in the order the requests arrived, so that two tabs
// asking for the same file download it once and the later one reads it from the cache.
// The map only grows: a key is two language codes and a part name, so it stays small.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vexaro::translation_models {

// A ticket lock: waiters are served strictly first come, first served.
class FifoLock {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      ++serving_;
    }
    turn_.notify_all();
  }
  // The holder and the waiters in line.
  std::uint64_t queued() {
    std::lock_guard guard(mutex_);
    return next_ticket_ - serving_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

class ModelLocks {
 public:
  // The lock of `key`, created unlocked on first use. The map's own lock is held only for
  // the lookup, never while a file's lock is awaited.
  std::shared_ptr<FifoLock> lock_for(const std::string& key) {
    std::lock_guard guard(mutex_);
    auto& slot = locks_[key];
    if (!slot) slot = std::make_shared<FifoLock>();
    return slot;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<FifoLock>> locks_;
};

}  // namespace vexaro::translation_models
