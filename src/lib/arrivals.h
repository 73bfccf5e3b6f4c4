#pragma once
// How what a launch hands the program (files, deep links) reaches the window, in one
// order for every way it comes: the window comes forward at once; then Home is shown when
// the launch asked for it, and after that the launch's files open as preview tabs in
// order, so the last file's preview is the tab shown, never Home.
//
// One launch reaches the program as several calls in one turn of the main loop: the
// setup step (or the later launch's callback), its deep links, its opened files. What
// they ask for is gathered into one batch, which starts once that turn is over. Batches
// run one after another on one worker: a later launch's Home never overtakes an earlier
// launch's files, nor its files an earlier Home.
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "framework/app.h"

namespace vexaro::lib {

class Arrivals {
 public:
  // Each runs on the main thread, inside the launch's turn.
  void show_home(fw::App& app);
  void open_files(fw::App& app, const std::vector<std::filesystem::path>& paths);
  // The files queued in PreviewState's pending list (start-up) open with this batch.
  void open_pending(fw::App& app);

 private:
  struct Batch {
    bool home = false;
    bool pending = false;
    std::vector<std::filesystem::path> files;
  };
  Batch& gathering(fw::App& app);  // the caller holds mutex_
  void close_batch(fw::App& app);
  void run_batches(fw::App& app);

  std::mutex mutex_;
  std::optional<Batch> gathering_;
  std::deque<Batch> waiting_;
  bool running_ = false;
};

}  // namespace vexaro::lib
