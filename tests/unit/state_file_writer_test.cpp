// The background writer of state files: bursts coalesce, the last snapshot is on disk
// after closing, a caller can wait for its snapshot, and a write replaces the file whole
// or not at all.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "fakes/app_fixture.h"
#include "support/atomic_file.h"
#include "support/state_file_writer.h"

namespace vexaro {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "<none>";
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

// Writes for real and records what it wrote; the first write waits until released, so a
// burst arrives while the writer is busy.
class HeldWrites {
 public:
  StateFileWriter::WriteFn fn() {
    return [this](const fs::path& path, std::string_view content) {
      {
        std::unique_lock lock(mutex_);
        written_.emplace_back(content);
        started_.notify_all();
        if (written_.size() == 1) released_.wait(lock, [this] { return open_; });
      }
      return write_file_atomically(path, content);
    };
  }
  void wait_for_first() {
    std::unique_lock lock(mutex_);
    started_.wait(lock, [this] { return !written_.empty(); });
  }
  void release() {
    std::lock_guard lock(mutex_);
    open_ = true;
    released_.notify_all();
  }
  std::vector<std::string> written() {
    std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable started_, released_;
  bool open_ = false;
  std::vector<std::string> written_;
};

TEST(StateFileWriter, ABurstCostsOneWriteAndTheNewestWins) {
  testing::ScratchDir dir("writer-test");
  const auto path = dir.path() / "state.json";
  HeldWrites writes;
  StateFileWriter writer(path, writes.fn());
  auto first = writer.submit("snapshot 0");
  writes.wait_for_first();
  std::vector<StateFileWriter::Written> burst;
  for (int i = 1; i <= 100; ++i) burst.push_back(writer.submit("snapshot " + std::to_string(i)));
  writes.release();
  // Every snapshot of the burst is answered by the one write that carried the newest.
  for (auto& w : burst) EXPECT_TRUE(w.get().ok());
  EXPECT_TRUE(first.get().ok());
  EXPECT_EQ(read(path), "snapshot 100");
  EXPECT_EQ(writes.written(), (std::vector<std::string>{"snapshot 0", "snapshot 100"}));
}

TEST(StateFileWriter, ClosingPutsTheLastSnapshotOnDisk) {
  testing::ScratchDir dir("writer-test");
  const auto path = dir.path() / "nested" / "dir" / "state.json";  // directories are made
  {
    StateFileWriter writer(path);
    for (int i = 0; i < 1000; ++i) writer.submit("[" + std::to_string(i) + "]");
  }  // the writer goes: flushed and joined
  EXPECT_EQ(read(path), "[999]");

  // A snapshot that arrives after closing is written by its caller, not lost.
  StateFileWriter closed(path);
  closed.close();
  EXPECT_TRUE(closed.submit("late").get().ok());
  EXPECT_EQ(read(path), "late");
}

TEST(StateFileWriter, ACallerCanWaitForItsSnapshotAndSeeTheOutcome) {
  testing::ScratchDir dir("writer-test");
  StateFileWriter writer(dir.path() / "theme.txt");
  const auto written = writer.submit("dark");
  ASSERT_TRUE(written.get().ok());
  EXPECT_EQ(read(dir.path() / "theme.txt"), "dark");

  std::ofstream(dir.path() / "file") << "x";
  StateFileWriter blocked(dir.path() / "file" / "theme.txt");  // its directory is a file
  const auto failed = blocked.submit("dark").get();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Not a directory (os error 20)");
}

// The file is replaced by a rename: a reader holding the old file keeps reading it whole,
// and no temporary file is left beside it.
TEST(StateFileWriter, WritesReplaceTheFileWhole) {
  testing::ScratchDir dir("writer-test");
  const auto path = dir.path() / "open-tabs.json";
  std::ofstream(path) << "old content";
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  std::ifstream reader(path, std::ios::binary);

  StateFileWriter writer(path);
  ASSERT_TRUE(writer.submit("new content").get().ok());
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "old content");
  EXPECT_EQ(read(path), "new content");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"open-tabs.json"});
}

// A write that fails half way (here the file-size limit stops it) leaves the old content
// and no temporary file.
TEST(StateFileWriter, AFailedWriteKeepsTheOldContent) {
  testing::ScratchDir dir("writer-test");
  const auto path = dir.path() / "open-tabs.json";
  std::ofstream(path) << "old content";

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  StateFileWriter writer(path);
  const auto result = writer.submit(std::string(4096, 'x')).get();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous_handler);

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "File too large (os error 27)");
  EXPECT_EQ(read(path), "old content");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"open-tabs.json"});
}

// A restart replaces the process without the normal exit path: it goes ahead only once
// the snapshot still queued is on disk, and the caller (the main thread) never waits.
TEST(RestartAfterPendingWrites, WaitsForTheQueuedSnapshotWithoutHoldingTheCaller) {
  testing::AppFixture f("restart-writes");
  const auto path = f.dir / "open-tabs.json";
  HeldWrites writes;
  StateFileWriter writer(path, writes.fn());
  writer.submit("first");
  writes.wait_for_first();
  writer.submit("second");  // queued behind the write in progress

  // The page's restart command, on the main thread as the bridge runs it.
  f.platform.add_window("main");
  auto responder = std::make_shared<testing::RecordingResponder>();
  // Answered while the first write is still held: the command did not wait for the writes.
  f.app.handle_page_command(fw::Invoke{"main", "plugin:process|restart", json::object(), responder}, "main",
                            "vexaro-app://localhost/index.html");
  EXPECT_EQ(responder->wait(), "ok:null");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  f.platform.drain_main();
  EXPECT_EQ(f.platform.restarts(), 0) << "restarted with a write pending";

  writes.release();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (f.platform.restarts() == 0 && std::chrono::steady_clock::now() < until) {
    f.platform.drain_main();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(f.platform.restarts(), 1);
  EXPECT_EQ(read(path), "second");
  EXPECT_EQ(writes.written(), (std::vector<std::string>{"first", "second"}));
}

// A write that never ends holds the restart up for the bound only.
TEST(RestartAfterPendingWrites, AStuckWriteHoldsTheRestartForTheBoundOnly) {
  testing::AppFixture f("restart-writes");
  HeldWrites writes;
  StateFileWriter writer(f.dir / "theme.txt", writes.fn());
  writer.submit("dark");
  writes.wait_for_first();
  StateFileWriter idle(f.dir / "install.json");  // nothing submitted: nothing to wait for

  const auto asked = std::chrono::steady_clock::now();
  fw::restart_after_pending_writes(f.app, std::chrono::milliseconds(300));
  const auto until = asked + std::chrono::seconds(10);
  while (f.platform.restarts() == 0 && std::chrono::steady_clock::now() < until) {
    f.platform.drain_main();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto waited = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(f.platform.restarts(), 1);
  // The write is still held here: the restart came from the bound, not from its end.
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  writes.release();
}

}  // namespace
}  // namespace vexaro
