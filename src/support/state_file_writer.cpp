#include "support/state_file_writer.h"

#include <set>
#include <system_error>
#include <vector>

#include "support/atomic_file.h"

namespace vexaro {
namespace {

// The live writers, for flush_state_files. Never destroyed: a writer may go during exit.
struct Writers {
  std::mutex mutex;
  std::set<StateFileWriter*> all;
};
Writers& writers() {
  static Writers* const w = new Writers;
  return *w;
}

}  // namespace

StateFileWriter::StateFileWriter(std::filesystem::path path, WriteFn write)
    : path_(std::move(path)), write_(std::move(write)) {
  std::lock_guard lock(writers().mutex);
  writers().all.insert(this);
}

StateFileWriter::~StateFileWriter() {
  {
    std::lock_guard lock(writers().mutex);
    writers().all.erase(this);
  }
  close();
}

StateFileWriter::Written StateFileWriter::submit(std::string content) {
  std::unique_lock lock(mutex_);
  if (thread_done_) {
    // The program is ending and the thread is gone: write here rather than lose it.
    lock.unlock();
    std::lock_guard late(late_write_mutex_);
    std::promise<Result<void>> done;
    done.set_value(write(content));
    return done.get_future().share();
  }
  if (pending_) {
    // Not started yet: the newer snapshot takes its place, and its waiters wait for this one.
    pending_->content = std::move(content);
    return pending_->written;
  }
  pending_.emplace();
  pending_->content = std::move(content);
  pending_->written = pending_->done.get_future().share();
  Written written = pending_->written;
  newest_ = written;
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  wake_.notify_one();
  return written;
}

void StateFileWriter::close() {
  std::lock_guard closing(close_mutex_);
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    if (!thread_.joinable()) thread_done_ = true;  // never started: nothing is pending
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

std::optional<StateFileWriter::Written> StateFileWriter::newest() {
  std::lock_guard lock(mutex_);
  return newest_;
}

bool StateFileWriter::flush(std::chrono::steady_clock::time_point deadline) {
  const auto waited = newest();
  return !waited || waited->wait_until(deadline) == std::future_status::ready;
}

bool flush_state_files(std::chrono::steady_clock::time_point deadline) {
  // Taken under the list's lock, so no writer goes meanwhile; the waits run after it, on
  // the futures alone, which outlive their writers (closing writes what is pending).
  std::vector<StateFileWriter::Written> waits;
  {
    std::lock_guard lock(writers().mutex);
    for (StateFileWriter* w : writers().all)
      if (auto newest = w->newest()) waits.push_back(std::move(*newest));
  }
  bool all = true;
  for (const auto& w : waits) all = w.wait_until(deadline) == std::future_status::ready && all;
  return all;
}

void StateFileWriter::run() {
  for (;;) {
    std::optional<Pending> next;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return pending_ || closing_; });
      if (!pending_) {
        thread_done_ = true;  // closing, and everything is written
        return;
      }
      next.swap(pending_);
    }
    next->done.set_value(write(next->content));
  }
}

Result<void> StateFileWriter::write(const std::string& content) {
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);  // a failure shows in the write
  if (write_) return write_(path_, content);
  return write_file_atomically(path_, content);
}

}  // namespace vexaro
