#pragma once
// One background writer per state file (open-tabs.json, theme.txt, …). Callers hand it
// the file's whole new content and go on at once; a thread of the writer's own puts it on
// disk atomically (temporary file in the same directory, flushed, renamed over the old
// one). A burst of snapshots costs one write: a snapshot still waiting when a newer one
// arrives is replaced by it, so the newest always wins. Closing writes what is pending
// and joins the thread, so the last state is on disk when the program ends. A program
// that leaves by another way (a restart executes itself anew) waits for every writer's
// pending snapshot with flush_state_files first.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "support/result.h"

namespace vexaro {

class StateFileWriter {
 public:
  // How one snapshot reaches the disk; write_file_atomically unless a test says otherwise.
  using WriteFn = std::function<Result<void>(const std::filesystem::path&, std::string_view)>;
  // Ready once a snapshot (or the newer one that replaced it) is on disk, with the
  // outcome of that write.
  using Written = std::shared_future<Result<void>>;

  explicit StateFileWriter(std::filesystem::path path, WriteFn write = {});
  ~StateFileWriter();  // close()
  StateFileWriter(const StateFileWriter&) = delete;
  StateFileWriter& operator=(const StateFileWriter&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Queues `content` as the file's next state and returns at once. The file's directory
  // (and missing parents) are created before each write. Once the writer has closed, the
  // snapshot is written on the calling thread instead, so nothing is ever dropped.
  Written submit(std::string content);

  // Writes the pending snapshot, if any, and ends the writer thread. Idempotent.
  void close();

  // Waits until the newest snapshot submitted so far is on disk (or its write has
  // failed); false when `deadline` came first.
  bool flush(std::chrono::steady_clock::time_point deadline);

 private:
  struct Pending {
    std::string content;
    std::promise<Result<void>> done;
    Written written;
  };

  friend bool flush_state_files(std::chrono::steady_clock::time_point deadline);

  void run();
  Result<void> write(const std::string& content);
  std::optional<Written> newest();

  const std::filesystem::path path_;
  const WriteFn write_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Pending> pending_;
  std::optional<Written> newest_;  // of the newest snapshot handed to the thread
  bool closing_ = false;
  bool thread_done_ = false;  // the thread has ended (or was never needed): later snapshots are written by their caller
  std::thread thread_;        // started with the first snapshot
  std::mutex close_mutex_;
  std::mutex late_write_mutex_;  // one late write at a time
};

// Waits until every live writer of this process has written its newest snapshot, or
// until `deadline`; false when some writer was still busy then. Safe from any thread, but
// it waits for the disk: never on the main thread.
bool flush_state_files(std::chrono::steady_clock::time_point deadline);

}  // namespace vexaro
