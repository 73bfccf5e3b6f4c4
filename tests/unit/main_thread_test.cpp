// The thread contract of the portable layer: one hop to the main thread, one waiting
// helper that refuses the main thread and never hangs once the loop has ended, timers of
// the main loop, dialog answers on the main thread and picker answers off it, and exit
// with a question open.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "config/permissions.h"
#include "fakes/app_fixture.h"
#include "fakes/fake_platform.h"
#include "framework/commands.h"
#include "framework/main_thread.h"
#include "tabs/main_window.h"
#include "tabs/model.h"
#include "tabs/tabs.h"

namespace vexaro {
namespace {

using namespace std::chrono_literals;
using testing::FakePlatform;

fw::ChildWebviewSpec tab_spec(const std::string& label, const std::string& url = "https://a.test/") {
  fw::ChildWebviewSpec spec;
  spec.label = label;
  spec.url = url;
  return spec;
}

// Waits for `ready` while the test thread does not play the main loop.
template <class T>
bool ends_within(std::future<T>& f, std::chrono::milliseconds limit = 5s) {
  return f.wait_for(limit) == std::future_status::ready;
}

TEST(MainThreadWait, RunsOnTheMainThreadAndCarriesResultsAndExceptions) {
  FakePlatform platform;
  auto value = std::async(std::launch::async, [&] {
    return platform.run_on_main_and_wait([&] { return platform.is_main_thread() ? 7 : -1; });
  });
  auto thrown = std::async(std::launch::async, [&] {
    return platform.run_on_main_and_wait([]() -> int { throw std::runtime_error("boom"); });
  });
  while (!ends_within(value, 1ms) || !ends_within(thrown, 1ms)) platform.drain_main();
  EXPECT_EQ(value.get(), 7);
  EXPECT_THROW(thrown.get(), std::runtime_error);
  EXPECT_THROW(platform.run_on_main_and_wait([] { return 1; }), std::logic_error);
}

TEST(MainThreadWait, AWorkerWaitingWhenTheLoopEndsIsReleased) {
  FakePlatform platform;
  auto waiting = std::async(std::launch::async, [&] { return platform.run_on_main_and_wait([] { return 1; }); });
  std::this_thread::sleep_for(20ms);  // the call sits in the queue; nothing plays the loop
  ASSERT_FALSE(ends_within(waiting, 1ms));
  platform.end_loop();
  ASSERT_TRUE(ends_within(waiting));
  EXPECT_THROW(waiting.get(), fw::MainLoopEnded);
}

TEST(MainThreadWait, AfterTheLoopEndedWaitsFailAtOnceAndPostsAreDropped) {
  FakePlatform platform;
  auto window = platform.add_window("main");
  platform.end_loop();
  EXPECT_TRUE(platform.main_loop_ended());

  auto query = std::async(std::launch::async, [&] { return window->is_maximized(); });
  ASSERT_TRUE(ends_within(query));
  EXPECT_THROW(query.get(), fw::MainLoopEnded);
  auto created = std::async(std::launch::async, [&] { return platform.create_child_webview("main", tab_spec("tab-1")); });
  ASSERT_TRUE(ends_within(created));
  EXPECT_THROW(static_cast<void>(created.get()), fw::MainLoopEnded);

  std::thread([&] {
    window->show();
    platform.evaluate_script("main", "1");
  }).join();
  platform.drain_main();
  EXPECT_TRUE(window->calls().empty());
  EXPECT_TRUE(platform.scripts().empty());
  // The main thread itself still acts at once (the exit path runs there).
  window->minimize();
  EXPECT_EQ(window->calls(), std::vector<std::string>{"minimize"});
}

TEST(MainThreadHop, CommandsPostQueriesWaitAndOnTheMainThreadBothRunAtOnce) {
  FakePlatform platform;
  auto window = platform.add_window("main");
  window->show();  // main thread: at once
  EXPECT_EQ(window->calls(), std::vector<std::string>{"show"});

  std::thread([&] { window->maximize(); }).join();  // posted: nothing waits
  EXPECT_EQ(window->calls().size(), 1u);
  platform.drain_main();
  EXPECT_EQ(window->calls(), (std::vector<std::string>{"show", "maximize"}));

  window->set_geometry({800, 600}, 1.5);
  auto size = std::async(std::launch::async, [&] { return window->inner_size().width; });
  while (!ends_within(size, 1ms)) platform.drain_main();
  EXPECT_EQ(size.get(), 800);
}

TEST(MainThreadHop, AClosedWebviewDropsLaterCommands) {
  FakePlatform platform;
  platform.add_window("main");
  ASSERT_TRUE(platform.create_child_webview("main", tab_spec("tab-1")));
  auto tab = platform.fake_child("tab-1");
  tab->close();
  tab->reload();
  tab->navigate("https://b.test/");
  EXPECT_EQ(tab->calls(), std::vector<std::string>{"close"});
  EXPECT_EQ(tab->url(), std::nullopt);
  EXPECT_EQ(platform.child_webview("tab-1"), nullptr);
}

// A command of the main-thread kind runs at once when its call arrives on the main
// thread, and is posted there when it arrives on another.
TEST(MainThreadHop, MainThreadCommandsRunThereOnce) {
  testing::AppFixture fixture("main-commands");
  auto& platform = fixture.platform;
  fw::CommandTable table;
  std::vector<bool> ran_on_main;
  // A listed command without arguments, given a body of the test's own.
  table.add("tab_state", fw::CommandKind::Main, fw::json_command([&](fw::App&, const fw::Invoke&) {
              ran_on_main.push_back(platform.is_main_thread());
              return Result<json>(json(nullptr));
            }));
  const auto call = [&] {
    auto responder = std::make_shared<testing::RecordingResponder>();
    fw::Invoke invoke{"main", "tab_state", json::object(), responder};
    EXPECT_TRUE(fw::invoke_handler(fixture.app, table, invoke));
    return responder;
  };
  EXPECT_EQ(call()->answer(), "ok:null");
  std::shared_ptr<testing::RecordingResponder> from_worker;
  std::thread([&] { from_worker = call(); }).join();
  EXPECT_EQ(from_worker->answer(), "");
  EXPECT_EQ(ran_on_main, std::vector<bool>{true});
  platform.drain_main();
  EXPECT_EQ(from_worker->answer(), "ok:null");
  EXPECT_EQ(ran_on_main, (std::vector<bool>{true, true}));
}

TEST(ThreadsOfTheApp, RunThreadIsJoinedAndLateTasksStillRun) {
  FakePlatform platform;
  const auto policy = config::build_access_policy();
  std::atomic<int> ran = 0;
  {
    fw::App app(platform, {}, policy);
    for (int i = 0; i < 20; ++i) app.run_thread([&] { ++ran; });
    // A thread that waits for the main thread when nothing plays the loop any more.
    app.run_thread([&] { platform.run_on_main_and_wait([&] { ++ran; }); });
    app.tasks().shutdown();
    app.spawn([&] { ++ran; });  // after shutdown: a thread of its own, still joined
  }
  EXPECT_EQ(ran.load(), 21);
}

// A message dialog's answer runs on the main thread, once, after the dialog's own handler;
// a picker's on the application's threads. A question open when the loop ends is
// answered "cancelled" as it ends, and one asked later is answered so at once.
TEST(Answers, DialogsOnTheMainThreadPickersOffItOnceAndCancelledWhenTheLoopEnds) {
  FakePlatform platform;
  platform.route_answers_to_app(true);
  const auto policy = config::build_access_policy();
  fw::App app(platform, {}, policy);
  platform.add_window("main");

  std::optional<std::pair<bool, bool>> first;  // answer, ran on the main thread
  int answers = 0;
  platform.show_message_dialog("main", {"t", "m", "Yes", "No"}, [&](bool yes) {
    if (++answers == 1) first = std::make_pair(yes, platform.is_main_thread());
  });
  platform.answer_dialog(true, 2);  // response, then destruction: one answer
  EXPECT_EQ(first, std::make_pair(true, true));

  std::promise<bool> picked_off_main;
  platform.show_open_files_dialog("main", {}, [&](auto) { picked_off_main.set_value(!platform.is_main_thread()); });
  platform.answer_picker(std::vector<std::string>{});
  auto off_main = picked_off_main.get_future();
  ASSERT_TRUE(ends_within(off_main));
  EXPECT_TRUE(off_main.get());

  std::optional<bool> open_dialog;
  std::promise<bool> open_picker;
  platform.show_message_dialog("main", {"t", "m", "Yes", "No"}, [&](bool yes) { open_dialog = yes; });
  platform.show_open_files_dialog("main", {}, [&](auto uris) { open_picker.set_value(uris.has_value()); });
  platform.end_loop();
  EXPECT_EQ(open_dialog, false);
  auto p = open_picker.get_future();
  ASSERT_TRUE(ends_within(p));
  EXPECT_FALSE(p.get());
  platform.answer_dialog(true);  // the toolkit answering late changes nothing
  EXPECT_EQ(open_dialog, false);

  std::promise<bool> late;
  std::thread([&] {
    platform.show_message_dialog("main", {"t", "m", "Yes", "No"}, [&](bool yes) { late.set_value(yes); });
  }).join();
  auto l = late.get_future();
  ASSERT_TRUE(ends_within(l));
  EXPECT_FALSE(l.get());
  EXPECT_EQ(answers, 1);
}

// The unsaved-changes question of a page command holds no thread; the loop ending answers
// it "cancelled" (nothing discarded) and the application object goes without waiting
// for anyone.
TEST(Answers, ExitWithTheUnsavedChangesQuestionOpenEndsPromptly) {
  testing::AppFixture fixture("exit-with-question");
  auto& platform = fixture.platform;
  fixture.app.manage(std::make_shared<tabs::TabsState>());
  platform.add_window("main");
  auto& model = tabs::tab_model(fixture.app);
  const auto opening = model.begin_open("Draft", "editor", "https://editor.vexaro.test/");
  model.finish_open(opening.id);
  model.set_page_title(opening.id, {"Draft", true}, std::nullopt);
  std::optional<bool> answer;
  tabs::confirm_unsaved(fixture.app, "Quitting", [&](bool confirmed) { answer = confirmed; });
  ASSERT_EQ(platform.dialogs().size(), 1u);
  EXPECT_EQ(answer, std::nullopt);
  platform.end_loop();
  EXPECT_EQ(answer, false);
}

// A timer of the main loop runs its function there once its time has come; one still
// waiting when the loop ends never runs.
TEST(MainThreadTimers, FireOnTheMainThreadAndAreDroppedWhenTheLoopEnds) {
  FakePlatform platform;
  std::vector<std::string> ran;
  platform.post_to_main_after(2s, [&] { ran.push_back(platform.is_main_thread() ? "first on main" : "first"); });
  std::thread([&] { platform.post_to_main_after(10ms, [&] { ran.push_back("second"); }); }).join();
  EXPECT_EQ(platform.timers(), (std::vector<std::chrono::milliseconds>{2s, 10ms}));
  EXPECT_TRUE(ran.empty());
  platform.fire_timers();
  EXPECT_EQ(ran, (std::vector<std::string>{"first on main", "second"}));

  platform.post_to_main_after(1s, [&] { ran.push_back("never"); });
  platform.end_loop();
  platform.fire_timers();
  platform.post_to_main_after(1s, [&] { ran.push_back("never either"); });
  EXPECT_TRUE(platform.timers().empty());
  EXPECT_EQ(ran.size(), 2u);
}

}  // namespace
}  // namespace vexaro
