// The threaded modules under real concurrency: many tasks at once on the task runtime,
// the tab model changed rapidly while its file is written and read, state files
// saved from several threads while the writer closes, the theme saved and applied from
// several threads, and a token refresh racing a sign-out. The ThreadSanitizer build runs
// these with the rest of the threaded modules' tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "auth/session.h"
#include "fakes/app_fixture.h"
#include "fakes/fake_auth.h"
#include "framework/task_runtime.h"
#include "lib/theme.h"
#include "support/state_file_writer.h"
#include "tabs/model.h"
#include "tabs/saved_tabs.h"

namespace vexaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "<none>";
}

// Waits up to ten seconds for `done`.
template <class F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Several threads spawn at once, tasks spawn tasks, and some block long enough for the
// pool to grow: every task runs exactly once.
TEST(ThreadedTaskRuntime, ManyTasksFromManyThreadsEachRunOnce) {
  constexpr int kProducers = 8, kPerProducer = 250, kChildEvery = 10;
  constexpr int kTotal = kProducers * kPerProducer + kProducers * kPerProducer / kChildEvery;
  std::vector<std::atomic<int>> runs(kTotal);
  std::atomic<int> next_child{kProducers * kPerProducer};
  fw::TaskRuntime runtime(2, 32);

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        const int slot = p * kPerProducer + i;
        runtime.spawn([&, slot] {
          runs[slot].fetch_add(1);
          if (slot % 50 == 0) std::this_thread::sleep_for(2ms);
          if (slot % kChildEvery == 0) {
            const int child = next_child.fetch_add(1);
            runtime.spawn([&, child] { runs[child].fetch_add(1); });
          }
        });
      }
    });
  for (auto& t : producers) t.join();
  ASSERT_TRUE(eventually([&] {
    for (const auto& r : runs)
      if (r.load() == 0) return false;
    return true;
  }));
  runtime.shutdown();
  for (int i = 0; i < kTotal; ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i;
  EXPECT_EQ(runtime.worker_count(), 0u);
}

// Shutting down while other threads keep spawning loses no task: those spawned after
// the workers stopped run on threads of their own, joined by the next shutdown.
TEST(ThreadedTaskRuntime, ShutdownRacingSpawnsLosesNoTask) {
  constexpr int kProducers = 4, kPerProducer = 100;
  std::atomic<int> ran{0};
  std::atomic<int> spawned{0};
  fw::TaskRuntime runtime(2, 8);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&] {
      for (int i = 0; i < kPerProducer; ++i) {
        runtime.spawn([&] { ran.fetch_add(1); });
        spawned.fetch_add(1);
      }
    });
  ASSERT_TRUE(eventually([&] { return spawned.load() >= kProducers * kPerProducer / 4; }));
  std::thread stopper([&] { runtime.shutdown(); });
  for (auto& t : producers) t.join();
  stopper.join();
  runtime.shutdown();
  EXPECT_TRUE(runtime.stopping());
  EXPECT_EQ(ran.load(), kProducers * kPerProducer);
}

// The main thread opens, retitles, reorders and closes tabs as fast as it can while the
// file's background writer follows the model and another thread reads the file: a reader
// never finds the file torn, and once the last save is written the file holds exactly the
// model's tabs.
TEST(ThreadedTabs, RapidChangesWhileTheFileIsSavedAndRead) {
  testing::ScratchDir dir("threaded-tabs");
  const auto path = dir.path() / "open-tabs.json";
  tabs::TabsState model;
  auto file = std::make_shared<tabs::SavedTabsFile>(path);
  model.observe([file](const tabs::TabsChange& change) { file->observe(change); });
  model.restore_found_nothing();

  std::atomic<bool> stop_reading{false};
  std::atomic<int> reads{0}, torn{0};
  std::thread reader([&] {
    while (!stop_reading.load()) {
      std::error_code ec;
      if (fs::exists(path, ec)) {
        if (!tabs::read_saved_tabs(path)) torn.fetch_add(1);
        reads.fetch_add(1);
      }
      std::this_thread::yield();
    }
  });

  std::mt19937 random(7);
  for (int step = 0; step < 600; ++step) {
    const auto ids = model.ids();
    const auto pick = [&]() -> tabs::TabId { return ids.empty() ? 0 : ids[random() % ids.size()]; };
    switch (random() % 5) {
      case 0:
      case 1: {
        const auto opening =
            model.begin_open("t" + std::to_string(step), "editor", "https://p.vexaro.test/" + std::to_string(step));
        if (random() % 8 == 0)
          model.abandon_open(opening);
        else
          model.finish_open(opening.id);
        break;
      }
      case 2:
        if (!ids.empty()) model.close(pick());
        break;
      case 3:
        model.reorder(std::vector<tabs::TabId>(ids.rbegin(), ids.rend()));
        break;
      default:
        if (!ids.empty()) model.set_page_title(pick(), {"title " + std::to_string(step), random() % 2 == 0}, std::nullopt);
    }
  }
  file->wait_written();
  stop_reading = true;
  reader.join();

  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
  const auto on_disk = tabs::read_saved_tabs(path);
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(*on_disk, tabs::persisted_tabs(model.snapshot()));
}

// Several threads submit snapshots while another closes the writer: every caller learns
// its snapshot (or a newer one) is written, and the file ends with some thread's last one.
TEST(ThreadedStateFileWriter, SubmitsFromManyThreadsWhileClosing) {
  testing::ScratchDir dir("threaded-writer");
  const auto path = dir.path() / "state.json";
  constexpr int kThreads = 6, kEach = 200;
  std::vector<std::string> lasts;
  for (int t = 0; t < kThreads; ++t) lasts.push_back("thread " + std::to_string(t) + " snapshot " + std::to_string(kEach - 1));
  {
    StateFileWriter writer(path);
    std::vector<std::vector<StateFileWriter::Written>> written(kThreads);
    std::atomic<int> submitted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          written[t].push_back(writer.submit("thread " + std::to_string(t) + " snapshot " + std::to_string(i)));
          submitted.fetch_add(1);
        }
      });
    ASSERT_TRUE(eventually([&] { return submitted.load() >= kThreads * kEach / 2; }));
    std::thread closer([&] { writer.close(); });
    for (auto& t : threads) t.join();
    closer.join();
    for (int t = 0; t < kThreads; ++t)
      for (auto& w : written[t]) {
        ASSERT_EQ(w.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(w.get());
      }
  }
  EXPECT_NE(std::find(lasts.begin(), lasts.end(), read(path)), lasts.end()) << read(path);
}

// The theme saved from several threads at once: the word on disk and the theme applied
// last agree.
TEST(ThreadedTheme, ConcurrentSavesEndWithTheFileAndTheAppliedThemeAgreeing) {
  testing::AppFixture f("threaded-theme");
  const auto path = f.dir / "theme.txt";
  lib::ThemeFile theme(path);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) ASSERT_TRUE(lib::set_app_theme(f.app, theme, (i + t) % 2 ? "dark" : "light"));
    });
  for (auto& t : threads) t.join();
  f.platform.drain_main();
  const auto applied = f.platform.themes();
  ASSERT_FALSE(applied.empty());
  EXPECT_EQ(lib::read_theme_is_dark(path), applied.back());
}

// A refresh and a sign-out started together, many times over, in either order: the user
// always ends signed out with no keychain item left behind.
TEST(ThreadedAuth, ARefreshRacingASignOutAlwaysEndsSignedOut) {
  const std::string authority = "https://auth.vexaro.test/realms/vexaro";
  const std::string account = authority + "|" + auth::kClientId;
  for (int round = 0; round < 30; ++round) {
    testing::AuthHarness h;
    h.configure(authority);
    h.state->set_session(testing::make_session("at0", "rt0", testing::AuthHarness::kStart + 10));
    h.store->put(account, "rt0");
    h.tokens.answer(testing::make_session("at1", "rt1", testing::AuthHarness::kStart + 3600));

    std::atomic<bool> go{false};
    std::thread refresh([&] {
      while (!go.load()) std::this_thread::yield();
      auth::restore_or_refresh_session(h.app, *h.state);
    });
    std::thread sign_out([&] {
      while (!go.load()) std::this_thread::yield();
      auth::end_session(h.app, *h.state);
    });
    go = true;
    refresh.join();
    sign_out.join();

    EXPECT_FALSE(h.state->session()) << "round " << round;
    EXPECT_FALSE(h.store->item(account)) << "round " << round;
    const auto events = h.events();
    ASSERT_FALSE(events.empty()) << "round " << round;
    EXPECT_EQ(events.back(), R"({"signedIn":false,"email":null,"name":null})") << "round " << round;
  }
}

}  // namespace
}  // namespace vexaro
