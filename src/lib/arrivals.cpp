#include "lib/arrivals.h"

#include "framework/platform.h"
#include "lib/lib.h"
#include "support/log.h"
#include "tabs/tabs.h"

namespace vexaro::lib {

void Arrivals::show_home(fw::App& app) {
  std::lock_guard lock(mutex_);
  gathering(app).home = true;
}

void Arrivals::open_files(fw::App& app, const std::vector<std::filesystem::path>& paths) {
  std::lock_guard lock(mutex_);
  auto& files = gathering(app).files;
  files.insert(files.end(), paths.begin(), paths.end());
}

void Arrivals::open_pending(fw::App& app) {
  std::lock_guard lock(mutex_);
  gathering(app).pending = true;
}

Arrivals::Batch& Arrivals::gathering(fw::App& app) {
  if (!gathering_) {
    gathering_ = Batch{};
    // Runs after the rest of this turn: the launch's other calls join the batch first.
    app.platform().post_to_main([this, &app] { close_batch(app); });
  }
  return *gathering_;
}

void Arrivals::close_batch(fw::App& app) {
  std::lock_guard lock(mutex_);
  if (!gathering_) return;
  waiting_.push_back(std::move(*gathering_));
  gathering_.reset();
  if (running_) return;
  running_ = true;
  app.spawn([this, &app] { run_batches(app); });
}

void Arrivals::run_batches(fw::App& app) {
  for (;;) {
    Batch batch;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) {
        running_ = false;
        return;
      }
      batch = std::move(waiting_.front());
      waiting_.pop_front();
    }
    try {
      // Home is shown on the main thread; the files' tabs are posted there after it, each
      // once its file is checked here, so they come in that order.
      if (batch.home) app.platform().post_to_main([&app] { tabs::activate_tab(app, std::nullopt); });
      if (batch.pending) open_pending_previews(app);
      if (!batch.files.empty()) tabs::open_paths(app, batch.files);
    } catch (...) {
      // The main loop ended under a tab operation: the next batch starts a worker of its own.
      std::lock_guard lock(mutex_);
      running_ = false;
      throw;
    }
  }
}

}  // namespace vexaro::lib
