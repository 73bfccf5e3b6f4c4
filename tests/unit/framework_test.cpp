/*
 * Exercises the task runtime, the event registry and the script that delivers an event to a page.
 * The runtime tests spawn lambdas that capture locals by reference, then read the results after
 * shutdown() or a bounded wait. The event tests register listeners by label, event name and
 * number, and compare generated scripts as whole strings.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "framework/embedded.h"
#include "framework/events.h"
#include "framework/page_script.h"
#include "framework/task_runtime.h"

namespace vexaro {
namespace {

// Blocking tasks must not starve the others: the pool grows past its core size.
TEST(TaskRuntime, GrowsWhenEveryWorkerIsBlocked) {
  fw::TaskRuntime runtime(2, 64);
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  bool release = false;
  for (int i = 0; i < 8; ++i) {
    runtime.spawn([&] {
      std::unique_lock lock(m);
      ++started;
      cv.notify_all();
      // Waiting gives up the mutex, so the next task can get in and count itself while this one
      // stays blocked.
      cv.wait(lock, [&] { return release; });
    });
  }
  {
    std::unique_lock lock(m);
    // A failed expectation does not end the test, so release is still set below and the blocked
    // tasks can finish before shutdown.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return started == 8; }));
    release = true;
  }
  cv.notify_all();
  runtime.shutdown();
  EXPECT_EQ(runtime.worker_count(), 0u);
}

TEST(TaskRuntime, ShutdownRunsQueuedTasksAndLaterSpawnsStillRun) {
  std::atomic<int> ran = 0;
  {
    fw::TaskRuntime runtime(1, 1);
    // The count is read straight after shutdown() with no wait, so it reaches 50 only if shutdown
    // drains the queue first.
    for (int i = 0; i < 50; ++i) runtime.spawn([&] { ++ran; });
    runtime.shutdown();
    EXPECT_EQ(ran.load(), 50);
    std::atomic<bool> late = false;
    runtime.spawn([&] { late = true; });
    // Polls for at most 1000 × 5 ms, about five seconds, and stops as soon as the task has run.
    for (int i = 0; i < 1000 && !late; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(late.load());
  }
}

TEST(TaskRuntime, AThrowingTaskDoesNotTakeTheWorkerDown) {
  fw::TaskRuntime runtime(1, 1);
  std::atomic<bool> after = false;
  runtime.spawn([] { throw std::runtime_error("boom"); });
  runtime.spawn([&] { after = true; });
  runtime.shutdown();
  EXPECT_TRUE(after.load());
}

TEST(Events, RegistryAndNames) {
  fw::EventRegistry reg;
  reg.listen("main", "tabs://state", 1);
  // Two registrations under one label list it once, and removing number 1 leaves it listed through
  // number 2.
  reg.listen("main", "tabs://state", 2);
  reg.listen("tab-1", "vexaro://auth-changed", 1);
  reg.unlisten("main", "tabs://state", 1);
  EXPECT_EQ(reg.listeners("tabs://state"), std::vector<std::string>{"main"});
  reg.unlisten("main", "tabs://state", 2);
  EXPECT_TRUE(reg.listeners("tabs://state").empty());
  reg.forget("tab-1");
  EXPECT_FALSE(reg.is_listening("tab-1", "vexaro://auth-changed"));

  for (const char* ok : {"tabs://state", "vexaro://auth-changed", "a-b_c/d:e"}) EXPECT_TRUE(fw::is_valid_event_name(ok)) << ok;
  for (const char* bad : {"", "a b", "x\"y", "ev;alert(1)", "é"}) EXPECT_FALSE(fw::is_valid_event_name(bad)) << bad;
}

// The fixed delivery script with the name and the payload as JSON in ASCII; a text that
// is not UTF-8 arrives with U+FFFD in place of its bad bytes.
TEST(Events, DeliveryScriptCarriesTheEventAsJsonArguments) {
  const std::string body(generated::event_delivery_script());
  const auto script = [&body](const char* event, const char* payload) {
    return "(function(){const __VEXARO_EVENT__=" + std::string(event) + ";const __VEXARO_EVENT_PAYLOAD__=" + payload +
           ";" + body + "\n})();";
  };
  struct Case {
    const char* name;
    json payload;
    std::string expected;
  };
  const Case cases[] = {
      {"quotes, a closing tag, line separators and backslashes",
       {{"title", "a\"b'c</script>\xE2\x80\xA8\xE2\x80\xA9\\n\xC3\xA9"}},
       script(R"("tabs://state")", R"({"title":"a\"b'c</script>\u2028\u2029\\n\u00e9"})")},
      {"a text that is not UTF-8", {{"path", "/d/\xFF.ply"}},
       script(R"("tabs://state")", R"({"path":"/d/\ufffd.ply"})")},
      {"no payload", nullptr, script(R"("tabs://state")", "null")},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::event_delivery_script("tabs://state", c.payload), c.expected) << c.name;
}

}  // namespace
}  // namespace vexaro
