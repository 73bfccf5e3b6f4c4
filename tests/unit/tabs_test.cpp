// The tab model and its operations, against a fake desktop. The test's thread is the
// main thread, where the tabs live; it plays the main loop where a test waits for one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include "config/permissions.h"
#include "framework/commands.h"
#include "auth/auth_state.h"
#include "fakes/app_fixture.h"
#include "fakes/fake_auth.h"
#include "preview/previewable.h"
#include "registry/registry.h"
#include "support/unicode.h"
#include "tabs/main_window.h"
#include "tabs/page_scripts.h"
#include "tabs/saved_tabs.h"
#include "tabs/tabs.h"
#include "tabs/unload.h"
#include "tabs/webview.h"

namespace vexaro {
namespace {

namespace fs = std::filesystem;
using tabs::TabId;

// Shared by the tests of the tab model. GoogleTest builds a new object for each test, so each
// starts from an empty model whose first tab gets id 1, which is why ids such as 1 and labels such
// as tab-1 are written out below. Tests call the tabs functions directly, or go through command()
// where the dispatcher and its workers matter, then read the outcome from the fake platform, the
// emitted events and the saved file.
class TabsTest : public ::testing::Test {
 protected:
  // The data directory is redirected to the fixture's own folder before the tab model is managed;
  // saved_file() reads open-tabs.json from below the same folder.
  TabsTest() : fixture_("tabs-test") {
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    // Managed before the routes are applied, since apply_product_registry further down is handed
    // this very state.
    app_.manage(std::make_shared<registry::RegistryState>());
    tabs::manage_tab_model(app_);
    // As in a run whose page has restored the saved tabs (there are none): from here on
    // open-tabs.json follows the model.
    tabs::restore_tabs(app_, std::nullopt);
    window_ = platform_.add_window("main");
    // states() picks out what is delivered to this listener, so it is registered before a test
    // makes its first change.
    app_.events().listen("main", "tabs://state", 1);
    // The three products cover the ways a product can open: editor as a tab, player as a tab
    // although it is unlisted, and website in the system browser. The auth origin passed along
    // with them is no product.
    auto routes = registry::read_product_routes(R"([
      {"productType":"editor","label":"Editor","origin":"https://editor.vexaro.test","mode":"tab"},
      {"productType":"player","label":"Player","origin":"https://player.vexaro.test","mode":"tab","listed":false},
      {"productType":"website","label":"Website","origin":"https://vexaro.test","mode":"browser"}])");
    EXPECT_TRUE(registry::apply_product_registry(app_.state<registry::RegistryState>(), *routes,
                                                 "https://auth.vexaro.test"));
  }

  // Opens a tab that is expected to succeed. A failure is recorded with its error text and gives
  // 0, which is no tab's id because ids start at 1. Tests of failing opens call tabs::open_tab
  // themselves.
  TabId open(const std::string& url, const std::string& title = "T") {
    auto id = tabs::open_tab(app_, url, title);
    EXPECT_TRUE(id) << (id ? "" : id.error());
    return id ? *id : 0;
  }

  // A command through the real table and dispatcher, called by the main page on the main
  // thread (this test's thread); its answer, once the main loop has run until it came.
  std::string command(const std::string& name, json args = json::object()) {
    // The table is built on the first call and kept. The handler installed here gives
    // handle_page_command the same table, so a test that goes that way must have called command()
    // once before.
    if (!table_) {
      table_ = std::make_shared<fw::CommandTable>();
      tabs::register_commands(*table_);
      app_.set_invoke_handler([this](fw::Invoke& call) { return fw::invoke_handler(app_, *table_, call); });
    }
    // The answer may come from a worker that still needs the main thread, so waiting without
    // running the main loop could block for good. Answers read "ok:" and the JSON result, or
    // "err:" and the message.
    auto responder = std::make_shared<testing::RecordingResponder>();
    fw::Invoke call{"main", name, std::move(args), responder};
    EXPECT_TRUE(fw::invoke_handler(app_, *table_, call)) << name;
    return responder->wait_playing_main(platform_);
  }

  // The tabs://state payloads emitted so far.
  std::vector<std::string> states() {
    // Rebuilt from the platform's record at each call, so a test can compare counts before and
    // after an operation to see how many events it emitted.
    std::vector<std::string> out;
    for (const auto& delivered : testing::delivered_events(platform_))
      if (delivered.label == "main" && delivered.event == "tabs://state") out.push_back(delivered.payload.dump());
    return out;
  }
  std::string snapshot() { return tabs::snapshot_to_json(tabs::snapshot_tabs(app_)).value().dump(); }
  std::optional<TabId> active() { return tabs::active_tab_id(app_); }
  std::string saved_file() {
    if (auto* file = app_.try_state<tabs::SavedTabsFile>()) file->wait_written();
    std::ifstream in(dir_ / "com.vexaro.desktop" / "open-tabs.json", std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "<none>";
  }
  // Sets title and flag in the model directly, without a page title to parse. The missing URL
  // means that none is reported along with the title.
  void make_dirty(TabId id, const std::string& title, bool dirty = true) {
    tabs::tab_model(app_).set_page_title(id, {title, dirty}, std::nullopt);
  }

  // Declared first because the references below bind to its members: members are initialised in
  // the order of declaration and destroyed in reverse, so the fixture outlives them.
  testing::AppFixture fixture_;
  testing::FakePlatform& platform_ = fixture_.platform;
  fw::App& app_ = fixture_.app;
  const fs::path& dir_ = fixture_.dir;
  std::shared_ptr<testing::FakeWindow> window_;
  // Null until command() is first called.
  std::shared_ptr<fw::CommandTable> table_;
};

TEST_F(TabsTest, OpenBuildsTheWebviewBelowTheStripShowsItAndSaves) {
  EXPECT_EQ(snapshot(), R"({"tabs":[],"activeId":null})");
  const TabId id = open("https://editor.vexaro.test/scene?a=1", "Editor");
  EXPECT_EQ(id, 1u);
  auto webview = platform_.fake_child("tab-1");
  ASSERT_TRUE(webview);
  EXPECT_EQ(webview->spec().url, "https://editor.vexaro.test/scene?a=1");
  // 900 logical pixels of window height less the 44 of the strip leave 856.
  EXPECT_EQ(webview->bounds(), (fw::Rect{0, 44, 1440, 856}));
  EXPECT_EQ(webview->calls(), (std::vector<std::string>{"show", "focus"}));
  // The tab counts as loading from the moment it is opened, because no page load has been reported
  // yet.
  EXPECT_EQ(states().back(),
            R"({"tabs":[{"id":1,"title":"Editor","productType":"editor","url":"https://editor.vexaro.test/scene?a=1","asleep":false,"loading":true,"dirty":false}],"activeId":1})");
  // A saved record keeps the URL, title and product type. The id, the active tab and the asleep,
  // loading and dirty flags are left out.
  EXPECT_EQ(saved_file(), "[\n  {\n    \"url\": \"https://editor.vexaro.test/scene?a=1\",\n    \"title\": \"Editor\",\n"
                          "    \"product_type\": \"editor\"\n  }\n]");

  // A second tab hides the first; an unregistered site gets an empty product type.
  open("https://elsewhere.example/", "X");
  // Draws are not held back here, so the switch has completed by the time open() returns.
  EXPECT_EQ(platform_.fake_child("tab-1")->calls().back(), "hide");
  EXPECT_NE(snapshot().find(R"("productType":"","url":"https://elsewhere.example/")"), std::string::npos);
}

// Whether a tab's webview is shown: the last of its show and hide calls.
bool shown(const std::shared_ptr<testing::FakeChildWebview>& webview) {
  const auto calls = webview->calls();
  // Scanned from the end, passing over other calls: for {"show", "focus"} the scan skips focus and
  // stops at show. A webview with neither call counts as hidden.
  for (auto call = calls.rbegin(); call != calls.rend(); ++call)
    if (*call == "show" || *call == "hide") return *call == "show";
  return false;
}

TEST_F(TabsTest, TheShownTabGoesUpAndTheOthersComeDownOnlyOnceItHasDrawn) {
  // Opening leaves the newest tab active, so tab 3 alone is shown when the switches begin.
  open("https://editor.vexaro.test/a");
  open("https://editor.vexaro.test/b");
  open("https://editor.vexaro.test/c");
  auto one = platform_.fake_child("tab-1"), two = platform_.fake_child("tab-2"), three = platform_.fake_child("tab-3");
  // From here on a webview that is shown stays undrawn until the test calls draw() on it, which
  // lets the test look at the state in between.
  platform_.hold_draws(true);

  // One switch: the old tab stays up until the new one draws.
  ASSERT_TRUE(tabs::set_active_tab(app_, 1));
  EXPECT_TRUE(shown(one));
  EXPECT_TRUE(shown(three));
  // draw() stands for the first frame of the webview, so the switch must really be waiting for it.
  ASSERT_TRUE(one->waits_for_draw());
  one->draw();
  EXPECT_TRUE(shown(one));
  EXPECT_FALSE(shown(two));
  EXPECT_FALSE(shown(three));

  // Quick switches, drawn in either order: the earlier ones' draws hide nothing, the
  // last one's leaves exactly its tab shown.
  struct Case {
    // The tabs activated in turn, then the webviews that draw in turn, and the one webview that
    // must be left shown.
    std::vector<TabId> switches;
    std::vector<std::shared_ptr<testing::FakeChildWebview>> draws;
    std::shared_ptr<testing::FakeChildWebview> left;
  };
  // Each case starts from the tab the case before left shown: 1 from the switch above, then 3, 1,
  // 3 and finally 1. In the second and third cases the last tab draws first, so a late draw of the
  // abandoned tab must not hide it. In the fourth, tab 1 is chosen twice but draws once.
  for (const auto& c : std::vector<Case>{{{2, 3}, {two, three}, three},
                                         {{2, 1}, {one, two}, one},
                                         {{2, 3}, {three, two}, three},
                                         {{1, 2, 1}, {two, one}, one}}) {
    for (TabId id : c.switches) ASSERT_TRUE(tabs::set_active_tab(app_, id));
    for (const auto& drawn : c.draws) {
      std::vector<bool> before;
      for (const auto& webview : {one, two, three}) before.push_back(shown(webview));
      drawn->draw();
      // This draw completes the switch and may hide others, so it is exempt from the comparison.
      // The draws of the abandoned tabs must change nothing.
      if (drawn == c.left) continue;
      std::vector<bool> after;
      for (const auto& webview : {one, two, three}) after.push_back(shown(webview));
      EXPECT_EQ(after, before) << drawn->label() << " is no longer the tab being shown";
    }
    for (const auto& webview : {one, two, three}) EXPECT_EQ(shown(webview), webview == c.left) << webview->label();
    // The active tab in the model is the last one chosen, whatever order the draws came in.
    EXPECT_EQ(active(), std::optional<TabId>(c.switches.back()));
  }

  // The tab switched away from closes before the new one draws: it is never touched
  // again, and the one that stays is shown alone.
  ASSERT_TRUE(tabs::set_active_tab(app_, 2));
  // Tab 1 is still up at this point, because tab 2 has not drawn. Hiding it when tab 2 draws would
  // be a call on a webview that is already closed.
  tabs::close_tab_and_activate_next(app_, 1);
  tabs::unload_tab_now(app_, 1);  // the blank page has loaded
  EXPECT_EQ(one->calls().back(), "close");
  two->draw();
  EXPECT_EQ(one->calls().back(), "close");
  EXPECT_TRUE(shown(two));
  EXPECT_FALSE(shown(three));

  // Home hides every tab at once: the window's own page is always drawn.
  ASSERT_TRUE(tabs::set_active_tab(app_, std::nullopt));
  EXPECT_FALSE(shown(two));
  EXPECT_FALSE(shown(three));
}

// Webview labels are made from ids, and a closed tab's webview lives on under its label until it
// is torn down. A reused id would let the late signals of the old webview reach the new tab. The
// strip is empty before the second open, so the next id cannot be derived from the tabs present.
TEST_F(TabsTest, IdsAreNeverReused) {
  EXPECT_EQ(open("https://editor.vexaro.test/"), 1u);
  tabs::close_tab_and_activate_next(app_, 1);
  EXPECT_EQ(open("https://editor.vexaro.test/"), 2u);
}

TEST_F(TabsTest, FailedOpenRestoresTheTabThatWasActive) {
  open("https://editor.vexaro.test/a");
  open("https://editor.vexaro.test/b");
  // Tab 1 is made active although tab 2 was opened last, so going back to the former tab can be
  // told apart from falling back to the newest one.
  ASSERT_TRUE(tabs::set_active_tab(app_, 1));
  const auto emitted = states().size();
  platform_.fail_next_creation("no more webviews");
  auto r = tabs::open_tab(app_, "https://editor.vexaro.test/c", "C");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not open tab: no more webviews");
  EXPECT_EQ(active(), 1u);
  // The tab whose webview could not be built is gone from the model, and no state event tells the
  // page that it was ever there.
  EXPECT_EQ(tabs::tab_ids(app_), (std::vector<TabId>{1, 2}));
  EXPECT_EQ(platform_.fake_child("tab-1")->calls().back(), "focus");  // shown again
  EXPECT_EQ(states().size(), emitted);

  // A URL that does not parse is refused with the parser's own reason in the message.
  auto bad = tabs::open_tab(app_, "not a url", "C");
  EXPECT_EQ(bad.error(), "Invalid tab URL not a url: relative URL without a base");
}

// A tab closed while its webview was being built never shows; its webview goes.
TEST_F(TabsTest, TabRemovedDuringBuildIsTornDownNotShown) {
  // The callback runs in the middle of open_tab, when the model already holds tab 1 but its
  // webview is still being made, so the removal cannot find a finished webview to tear down.
  platform_.during_creation = [&](const std::string& label) {
    if (label == "tab-1") tabs::remove_tab(app_, 1);
  };
  auto r = tabs::open_tab(app_, "https://editor.vexaro.test/", "E");
  EXPECT_FALSE(r);
  EXPECT_EQ(active(), std::nullopt);
  auto webview = platform_.fake_child("tab-1");
  ASSERT_TRUE(webview);
  // There is neither show nor focus among the calls: the webview goes straight into unloading,
  // which ends on the blank page.
  EXPECT_EQ(webview->calls(), (std::vector<std::string>{"evaluate", "mute", "navigate about:blank"}));
  // Plays the end of the unload, which closes the webview.
  tabs::finish_tab_unload(app_, 1);
  EXPECT_EQ(platform_.closed("tab-1"), 1);
}

// Which tab becomes active when a tab closes: one rule.
TEST(ActiveAfterRemoval, RightNeighbourElseLeftElseHome) {
  struct Case {
    // The strip as it is before the removal, in display order.
    std::vector<TabId> strip;
    std::optional<TabId> active;
    std::size_t removed;  // index in the strip
    // Ids on both sides, in contrast to the index above; nullopt stands for Home.
    std::optional<TabId> next;
  } cases[] = {
      {{1, 2, 3}, 2, 1, 3},                        // the active tab in the middle: its right neighbour
      {{1, 2, 3}, 3, 2, 2},                        // the active tab at the end: its left neighbour
      {{1, 2, 3}, 3, 0, 3},                        // another tab: the active one stays
      {{1, 2, 3}, std::nullopt, 1, std::nullopt},  // Home stays Home
      {{1}, 1, 0, std::nullopt},                   // the only tab: Home
      {{4, 7}, 4, 0, 7},
  };
  // In the last row the ids 4 and 7 match no index of the strip, so taking an id for a position
  // would give a wrong answer there.
  for (const auto& c : cases) {
    std::vector<tabs::TabInfo> tabs;
    for (TabId id : c.strip) tabs.push_back({id, "t", "editor", "https://x/"});
    EXPECT_EQ(tabs::active_after_removal(tabs, c.active, c.removed), c.next)
        << "active " << c.active.value_or(0) << ", removing index " << c.removed;
  }
}

// An id that is not in the strip still changes what is shown: tab 1 stays open but is no longer
// active, and the page receives two state events for the one request.
TEST_F(TabsTest, CloseUnknownIdShowsHomeAndEmitsTwice) {
  open("https://editor.vexaro.test/");
  const auto before = states().size();
  tabs::request_close_tab(app_, 42);
  EXPECT_EQ(states().size(), before + 2);
  EXPECT_EQ(active(), std::nullopt);
  EXPECT_EQ(tabs::tab_ids(app_), std::vector<TabId>{1});
}

TEST_F(TabsTest, ClosingADirtyTabAsksFirst) {
  open("https://editor.vexaro.test/");
  // The straight quotes in the title must come through unchanged inside the curly ones that the
  // message puts around it.
  make_dirty(1, "Plan \"A\"");
  const auto before = states().size();
  tabs::request_close_tab(app_, 1);
  // Runs whatever the request has queued for the main loop before the dialogs are counted.
  platform_.drain_main();
  ASSERT_EQ(platform_.dialogs().size(), 1u);
  const auto d = platform_.dialogs()[0];
  EXPECT_EQ(d.title, "Unsaved changes");
  EXPECT_EQ(d.message, "\u201CPlan \"A\"\u201D has changes that have not been saved. Closing this tab loses them.");
  EXPECT_EQ(d.confirm_label, "Discard changes");
  EXPECT_EQ(d.cancel_label, "Cancel");

  // Cancelling leaves the strip as it was and emits nothing.
  platform_.answer_dialog(false);
  EXPECT_EQ(tabs::tab_ids(app_), std::vector<TabId>{1});
  EXPECT_EQ(states().size(), before);

  // A cancelled question leaves nothing behind: the same request asks again, and this time the
  // confirmation closes the tab.
  tabs::request_close_tab(app_, 1);
  platform_.drain_main();
  platform_.answer_dialog(true);
  EXPECT_TRUE(tabs::tab_ids(app_).empty());
  // Closing the last tab writes an empty list, so the closed tab does not come back at the next
  // restore.
  EXPECT_EQ(saved_file(), "[]");
}

TEST_F(TabsTest, CloseOthersCountsDirtyTabsAndKeepsOne) {
  for (int i = 0; i < 3; ++i) open("https://editor.vexaro.test/" + std::to_string(i));
  // Both dirty tabs are among those to be closed, so the question counts two. Tab 1, the one to
  // keep, is unchanged.
  make_dirty(2, "b");
  make_dirty(3, "c");
  tabs::request_close_other_tabs(app_, 1);
  platform_.drain_main();
  ASSERT_EQ(platform_.dialogs().size(), 1u);
  EXPECT_EQ(platform_.dialogs()[0].message, "2 tabs have changes that have not been saved. Closing them loses them.");
  platform_.answer_dialog(false);
  EXPECT_EQ(tabs::tab_ids(app_).size(), 3u);

  // With the flags cleared the same request goes through without a question: the dialog count
  // below stays at 1.
  make_dirty(2, "b", false);
  make_dirty(3, "c", false);
  tabs::request_close_other_tabs(app_, 1);
  EXPECT_EQ(tabs::tab_ids(app_), std::vector<TabId>{1});
  // Tab 3 was active, having been opened last. Since it is closed, the tab that was kept takes
  // over.
  EXPECT_EQ(active(), 1u);
  EXPECT_EQ(platform_.dialogs().size(), 1u);
}

// The ids given come first, in their order; unknown and repeated ids are skipped, and tabs not
// mentioned follow in their old order. From 1, 2, 3 the request {3, 1} gives 3, 1, 2 and {2, 2}
// gives 2, 1, 3, while {9} changes nothing. A stale list from the page can therefore neither lose
// nor duplicate a tab.
TEST_F(TabsTest, ReorderTable) {
  struct Case {
    std::vector<TabId> ids, order;
  } cases[] = {{{3, 1}, {3, 1, 2}}, {{9}, {1, 2, 3}}, {{2, 2}, {2, 1, 3}}, {{}, {1, 2, 3}}, {{3, 2, 1, 4}, {3, 2, 1}}};
  for (const auto& c : cases) {
    std::vector<tabs::TabInfo> list;
    for (TabId i = 1; i <= 3; ++i) list.push_back(tabs::TabInfo{i, "", "", ""});
    std::vector<TabId> got;
    for (const auto& t : tabs::reordered(list, c.ids)) got.push_back(t.id);
    EXPECT_EQ(got, c.order);
  }
}

TEST_F(TabsTest, RestoreOnceIntoAnEmptyModelAndWakeOnActivation) {
  fs::create_directories(dir_ / "com.vexaro.desktop");
  // Both accepted record forms are used, an object and an array of three strings. The extra id 7
  // is ignored: restored tabs are numbered by the model, 1 and 2.
  std::ofstream(dir_ / "com.vexaro.desktop" / "open-tabs.json")
      << R"([{"url":"https://editor.vexaro.test/s","title":"Scene","product_type":"editor","id":7},["https://player.vexaro.test/","P","player"]])";
  EXPECT_EQ(command("restore_tabs"), "ok:null");  // read on a worker, restored on the main thread
  EXPECT_EQ(snapshot(),
            R"({"tabs":[{"id":1,"title":"Scene","productType":"editor","url":"https://editor.vexaro.test/s","asleep":true,"loading":false,"dirty":false},)"
            R"({"id":2,"title":"P","productType":"player","url":"https://player.vexaro.test/","asleep":true,"loading":false,"dirty":false}],"activeId":null})");
  // One event for the whole restore, not one for each tab.
  EXPECT_EQ(states().size(), 1u);
  // Restored tabs are asleep: they have an entry in the strip but no webview until they are
  // activated.
  EXPECT_TRUE(platform_.child_labels().empty());

  EXPECT_EQ(command("restore_tabs"), "ok:null");  // not empty any more: nothing, no event
  EXPECT_EQ(tabs::tab_ids(app_).size(), 2u);
  EXPECT_EQ(states().size(), 1u);

  tabs::reload_tab_webview(app_, 2);  // asleep: nothing to reload
  EXPECT_EQ(command("activate_tab", {{"id", 2}}), "ok:null");
  // Waking tab 2 builds its webview alone, and the reload before it has built none.
  EXPECT_EQ(platform_.child_labels(), std::vector<std::string>{"tab-2"});
  EXPECT_NE(snapshot().find(R"("id":2,"title":"P","productType":"player","url":"https://player.vexaro.test/","asleep":false,"loading":true)"),
            std::string::npos);
  // The 7 written in the file names no tab, so it is answered as an unknown id.
  EXPECT_EQ(command("activate_tab", {{"id", 7}}), "err:No tab 7");
}

TEST_F(TabsTest, WakingATabThatIsClosedMeanwhileLeavesNoWebview) {
  // A restored tab starts asleep, so activating it has to build the webview and thereby runs the
  // callback below.
  tabs::tab_model(app_).restore({{"https://editor.vexaro.test/", "t", "editor"}});
  platform_.during_creation = [&](const std::string&) { tabs::remove_tab(app_, 1); };
  auto r = tabs::set_active_tab(app_, 1);
  EXPECT_FALSE(r);
  EXPECT_EQ(active(), std::nullopt);
  // The webview built for the vanished tab is sent to the blank page, the first part of its
  // teardown, and is not shown.
  EXPECT_EQ(platform_.fake_child("tab-1")->calls().back(), "navigate about:blank");
}

// A wake whose webview cannot be built leaves the tab asleep and Home shown; the next
// activation builds it, once.
TEST_F(TabsTest, AFailedWakeLeavesTheTabAsleepForTheNext) {
  tabs::tab_model(app_).restore({{"https://editor.vexaro.test/", "t", "editor"}});
  const auto emitted = states().size();
  platform_.fail_next_creation("no more webviews");
  EXPECT_EQ(command("activate_tab", {{"id", 1}}), "err:Could not open tab: no more webviews");
  // Had the flag been cleared before the build succeeded, the next activation would take the tab
  // for awake and show a webview that does not exist.
  EXPECT_TRUE(tabs::tab_model(app_).find(1)->asleep);
  EXPECT_EQ(active(), std::nullopt);
  EXPECT_EQ(states().size(), emitted);

  // The second round finds the tab awake and must not build another webview; the single label
  // below shows this.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(command("activate_tab", {{"id", 1}}), "ok:null");
  EXPECT_EQ(platform_.child_labels(), std::vector<std::string>{"tab-1"});
  EXPECT_FALSE(tabs::tab_model(app_).find(1)->asleep);
  EXPECT_EQ(active(), 1u);
}

// The fallback is a timer of the main loop, armed for two seconds; the blank page's load
// closes the webview once the load's own signal has returned. Whichever comes first, the
// webview is closed once.
TEST_F(TabsTest, TeardownHappensOnceWhicheverTriggerComesFirst) {
  open("https://editor.vexaro.test/");
  tabs::remove_tab(app_, 1);
  // The fallback is armed as soon as the tab is removed, so a page that never reports the blank
  // load cannot keep its webview alive.
  EXPECT_EQ(platform_.timers(), std::vector<std::chrono::milliseconds>{std::chrono::seconds(2)});
  tabs::on_tab_page_load(app_, "tab-1", fw::PageLoad::Finished, "about:blank");
  EXPECT_EQ(platform_.closed("tab-1"), 0) << "not from inside the load's signal";
  platform_.drain_main();
  EXPECT_EQ(platform_.closed("tab-1"), 1);
  // The timer still fires after the normal path has closed the webview, and must find nothing left
  // to do.
  platform_.fire_timers();  // the fallback, later
  EXPECT_EQ(platform_.closed("tab-1"), 1);

  open("https://editor.vexaro.test/");
  tabs::remove_tab(app_, 2);
  platform_.fire_timers();  // the fallback first: the blank page never reported
  EXPECT_EQ(platform_.closed("tab-2"), 1);
  // The opposite order: a blank load reported after the fallback has closed the webview changes
  // nothing.
  tabs::on_tab_page_load(app_, "tab-2", fw::PageLoad::Finished, "about:blank");
  platform_.drain_main();
  EXPECT_EQ(platform_.closed("tab-2"), 1);
  EXPECT_TRUE(platform_.timers().empty());
}

TEST_F(TabsTest, PageLoadsTrackTheLoadingFlagAndEmitOnlyOnChange) {
  open("https://editor.vexaro.test/");
  const auto before = states().size();
  // The first Finished clears the loading flag that opening had set and emits one event. The
  // second finds it clear already and emits none, so the count rises by 1, not 2.
  tabs::on_tab_page_load(app_, "tab-1", fw::PageLoad::Finished, "https://editor.vexaro.test/");
  tabs::on_tab_page_load(app_, "tab-1", fw::PageLoad::Finished, "https://editor.vexaro.test/");
  EXPECT_EQ(states().size(), before + 1);
  // A new load in the same tab sets the flag again, which is a change and so a second event.
  tabs::on_tab_page_load(app_, "tab-1", fw::PageLoad::Started, "https://editor.vexaro.test/x");
  EXPECT_EQ(states().size(), before + 2);
  EXPECT_NE(snapshot().find(R"("loading":true)"), std::string::npos);
}

TEST_F(TabsTest, TitleChangesSetTitleDirtyAndUrl) {
  open("https://editor.vexaro.test/", "Editor");
  // The title signal carries no URL, so the handler asks the webview for its current one. That is
  // how a move within a page reaches the model and the saved file.
  platform_.fake_child("tab-1")->set_url("https://editor.vexaro.test/scene/9");
  // Leading spaces go first, then the dot and its space mark the tab as dirty, then the site
  // suffix is cut, which leaves "Scene 1".
  tabs::on_tab_title_changed(app_, "tab-1", "  \u25CF Scene 1 - Vexaro");
  EXPECT_NE(snapshot().find(R"("title":"Scene 1","productType":"editor","url":"https://editor.vexaro.test/scene/9","asleep":false,"loading":true,"dirty":true)"),
            std::string::npos);
  EXPECT_NE(saved_file().find("scene/9"), std::string::npos);
  // A webview that reports no URL leaves the last known one in place.
  platform_.fake_child("tab-1")->set_url(std::nullopt);
  // Nothing is left of this title once the marker is taken off, so the tab keeps "Scene 1" instead
  // of going blank in the strip.
  tabs::on_tab_title_changed(app_, "tab-1", "\u25CF ");
  EXPECT_NE(snapshot().find(R"("title":"Scene 1","productType":"editor","url":"https://editor.vexaro.test/scene/9")"),
            std::string::npos);
}

// The dot marks unsaved changes only when a space follows it, and one dot is taken off at most.
// Surrounding space goes too, the ideographic space included. One site suffix is cut, so "A -
// Vexaro | Vexaro" keeps its inner one. In " - Vexaro" the leading space is trimmed before the
// suffix is looked for, so the suffix no longer matches and "- Vexaro" remains.
TEST(PageTitle, Table) {
  struct Case {
    const char* raw;
    const char* title;
    bool dirty;
  } cases[] = {
      {"\u25CF Scene 1 - Vexaro", "Scene 1", true},
      {"  \u25CF Scene 1 - Vexaro", "Scene 1", true},
      {"\u25CFPlan", "\u25CFPlan", false},
      {"Vexaro", "Vexaro", false},
      {" - Vexaro", "- Vexaro", false},
      {"A - Vexaro | Vexaro", "A - Vexaro", false},
      {"A | Vexaro ", "A", false},
      {"", "", false},
      {" \u3000 ", "", false},
      {"\u25CF ", "", true},
      {"\u25CF  \u25CF x", "\u25CF x", true},
  };
  // The dot followed by a space and nothing else must give an empty title that is still dirty, so
  // the marker has to be recognised before the trailing space is trimmed.
  for (const auto& c : cases) {
    const auto got = tabs::parse_page_title(c.raw);
    EXPECT_EQ(got.title, c.title) << c.raw;
    EXPECT_EQ(got.dirty, c.dirty) << c.raw;
  }
}

// The prefix is matched with case, and the rest must be a whole decimal number that fits 32 bits.
// 4294967295 is the largest accepted, and one more gives no id instead of wrapping to 0. A plus
// sign and leading zeros are accepted, so different labels can give the same id.
TEST(TabLabel, Table) {
  struct Case {
    const char* label;
    std::optional<TabId> id;
  } cases[] = {{"tab-1", 1},          {"tab-+7", 7},   {"tab-4294967295", 4294967295u}, {"tab-4294967296", std::nullopt},
               {"tab-", std::nullopt}, {"tab-1x", std::nullopt}, {"main", std::nullopt}, {"Tab-1", std::nullopt},
               {"tab--1", std::nullopt}, {"tab-007", 7}};
  for (const auto& c : cases) EXPECT_EQ(tabs::parse_tab_label(c.label), c.id) << c.label;
}

TEST_F(TabsTest, NavigationSchemesAndTheLogoutPath) {
  // The logout path ends the program's sign-in when the tab's top frame requests it: each
  // end announces the signed-out state. A navigation in some frame alone never does.
  auth::AuthOptions options;
  options.credential_store = std::make_shared<testing::MemoryCredentialStore>();
  app_.manage(std::make_shared<auth::AuthState>(std::move(options)));
  // Without a listener for the event, the scripts counted at the end would not include it.
  app_.events().listen("main", auth::kAuthChangedEvent, 2);
  struct Case {
    const char* url;
    // The two answers are independent: the last row has a scheme that may not be navigated to, yet
    // its path still counts as a logout.
    bool allowed;
    bool logout;
  } cases[] = {
      {"https://editor.vexaro.test/a", true, false},
      {"http://localhost:3000/", true, false},
      {"about:blank", true, false},
      {"blob:https://editor.vexaro.test/123", true, false},
      {"data:text/plain,hi", true, false},
      {"vexaro-quicklook://preview/", true, false},
      {"mailto:a@b.c", false, false},
      {"vexaro://x", false, false},
      {"file:///etc/passwd", false, false},
      {"https://auth.vexaro.test/realms/r/protocol/openid-connect/logout?x=1", true, true},
      {"custom:/protocol/openid-connect/logout", false, true},
  };
  // This pass includes the logout rows but must announce nothing. If it did, the count at the end
  // would exceed the 2 that the second pass accounts for.
  for (const auto& c : cases) EXPECT_EQ(tabs::on_tab_navigation(app_, c.url), c.allowed) << c.url;
  std::size_t expected_ends = 0;
  for (const auto& c : cases) {
    tabs::on_tab_top_frame_request(app_, c.url);
    expected_ends += c.logout;
  }
  // The tasks are shut down before the loop is drained, so that the drain comes after whatever
  // they have posted to the main thread.
  app_.tasks().shutdown();
  platform_.drain_main();  // events reach pages from the main thread
  std::size_t ended = 0;
  // An event reaches a page as a script that names it, so each script with the event's name is one
  // announcement.
  for (const auto& [label, script] : platform_.scripts())
    ended += script.find(auth::kAuthChangedEvent) != std::string::npos;
  EXPECT_EQ(ended, expected_ends);
}

TEST_F(TabsTest, AfterTheLogoutPathOpenTabsSeedNoRecordAnyMore) {
  auth::AuthOptions options;
  options.credential_store = std::make_shared<testing::MemoryCredentialStore>();
  auto state = std::make_shared<auth::AuthState>(std::move(options));
  // The issuer and the client id together form the key of the sign-in record looked for at the
  // end.
  state->set_config({"https://auth.vexaro.test/realms/r", "desktop"});
  auth::AuthSession session;
  session.access_token = "access-token-1";
  session.expires_at = 4102444800;
  // The session has to be in place before the tab opens, because the webview's scripts are put
  // together when it is built.
  state->set_session(session);
  app_.manage(state);
  open("https://editor.vexaro.test/");
  auto webview = platform_.fake_child("tab-1");
  ASSERT_NE(webview->spec().scripts.at(0).source.find("access-token-1"), std::string::npos);

  tabs::on_tab_top_frame_request(app_, "https://auth.vexaro.test/realms/r/protocol/openid-connect/logout");
  platform_.drain_main();
  // The open tab keeps its webview, so the first of its scripts is swapped for one without the
  // token; otherwise the next page load in that tab would seed the old sign-in again.
  const auto replaced = webview->replaced_first_script();
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->find("access-token-1"), std::string::npos);
  // The record's key is still named, since signing out drops the session but not the
  // configuration.
  EXPECT_NE(replaced->find("oidc.user:https://auth.vexaro.test/realms/r:desktop"), std::string::npos);
  app_.tasks().shutdown();
}

TEST_F(TabsTest, NewWindowsGoToTabsTheBrowserOrNowhere) {
  open("https://editor.vexaro.test/");
  // The auth origin belongs to no product, and this request ends up neither in a tab nor in the
  // browser.
  tabs::on_tab_new_window(app_, "tab-1", "https://auth.vexaro.test/login", true);
  tabs::on_tab_new_window(app_, "tab-1", "https://example.org/doc", true);
  tabs::on_tab_new_window(app_, "tab-1", "https://vexaro.test/pricing", true);  // a browser-mode product
  // A scheme that is not for the browser goes nowhere, even when the user asked for it.
  tabs::on_tab_new_window(app_, "tab-1", "javascript:alert(1)", true);
  tabs::on_tab_new_window(app_, "tab-1", "https://player.vexaro.test/watch", true);
  // What a script or a form asks for alone never reaches the browser.
  tabs::on_tab_new_window(app_, "tab-1", "https://example.org/scripted", false);
  tabs::on_tab_new_window(app_, "tab-1", "mailto:a@example.org", false);
  // The new tab is built once the asking webview's signal has returned.
  EXPECT_EQ(tabs::tab_ids(app_), (std::vector<TabId>{1}));
  platform_.drain_main();
  EXPECT_EQ(platform_.opened(), (std::vector<std::string>{"https://example.org/doc", "https://vexaro.test/pricing"}));
  // Handed over as the tab's page's own request, which the platform holds to the user's input.
  EXPECT_EQ(platform_.handed_over_by(), (std::vector<std::string>{"tab-1", "tab-1"}));
  EXPECT_EQ(tabs::tab_ids(app_), (std::vector<TabId>{1, 2}));
  // The title is the product's label from the registry, as the page has not reported one yet.
  // Being unlisted does not keep player from opening as a tab.
  EXPECT_NE(snapshot().find(R"("id":2,"title":"Player","productType":"player","url":"https://player.vexaro.test/watch")"),
            std::string::npos);
}

TEST_F(TabsTest, OpenProductTab) {
  // A browser-mode product is handed to the system browser. No tab comes of it, so the answer is
  // null and not an id.
  EXPECT_EQ(command("open_product_tab", {{"productType", "website"}}), "ok:null");
  EXPECT_EQ(platform_.opened(), std::vector<std::string>{"https://vexaro.test"});
  EXPECT_TRUE(tabs::tab_ids(app_).empty());
  // Product types are compared with case, so "Editor" is not "editor".
  EXPECT_EQ(command("open_product_tab", {{"productType", "Editor"}}),
            "err:Unknown product Editor. Was the registry pushed?");
  // A name of 1048576 bytes. The message repeats its first MAX_ECHOED_BYTES and an ellipsis, so
  // the size of an error does not depend on what the page sends.
  const std::string huge(1 << 20, 'p');
  EXPECT_EQ(command("open_product_tab", {{"productType", huge}}),
            "err:Unknown product " + std::string(MAX_ECHOED_BYTES, 'p') + "\u2026. Was the registry pushed?");
  EXPECT_EQ(command("open_product_tab", {{"productType", "editor"}}), "ok:1");

  // With a sign-in, it is brought up to date on a worker first; the tab opens on the main
  // thread once that is done.
  app_.manage(std::make_shared<auth::AuthState>());
  EXPECT_EQ(command("open_product_tab", {{"productType", "editor"}}), "ok:2");
  EXPECT_EQ(active(), 2u);
  EXPECT_EQ(platform_.child_labels(), (std::vector<std::string>{"tab-1", "tab-2"}));
}

TEST_F(TabsTest, ConfirmUnsavedAsksOnlyWithDirtyTabs) {
  EXPECT_EQ(command("confirm_unsaved", {{"action", "Signing out"}}), "ok:true");
  EXPECT_TRUE(platform_.dialogs().empty());
  open("https://editor.vexaro.test/");
  make_dirty(1, "x");
  // Three states: empty until the callback runs, then the user's answer. This tells "not answered
  // yet" from "cancelled".
  std::optional<bool> answer;
  // Called directly, because command() would wait for an answer that cannot come while the dialog
  // is still open.
  tabs::confirm_unsaved(app_, "Signing out", [&](bool confirmed) { answer = confirmed; });
  ASSERT_EQ(platform_.dialogs().size(), 1u);
  EXPECT_EQ(platform_.dialogs()[0].message, "One tab has changes that have not been saved. Signing out loses them.");
  EXPECT_EQ(answer, std::nullopt);
  platform_.answer_dialog(false);
  EXPECT_EQ(answer, false);
}

// Unsaved-changes questions go up one at a time, each once the one before is answered;
// those waiting hold no thread, and the page's other commands are answered meanwhile.
TEST_F(TabsTest, UnsavedChangesQuestionsWaitTheirTurnWithoutHoldingThreads) {
  // Unlike command(), this returns at once with the responder, so that many calls can be pending
  // together. It enters where a page's call does, with the caller's label and URL.
  const auto invoke = [&](const std::string& name, json args) {
    auto responder = std::make_shared<testing::RecordingResponder>();
    app_.handle_page_command(fw::Invoke{"main", name, std::move(args), responder}, "main",
                             "vexaro-app://localhost/index.html");
    return responder;
  };
  command("tab_state");  // installs the command table
  open("https://editor.vexaro.test/", "Editor");
  make_dirty(1, "Draft");

  // The close of the tab asks first; the page's 300 questions wait behind it.
  tabs::request_close_tab(app_, 1);
  constexpr std::size_t kQuestions = 300;
  std::vector<std::shared_ptr<testing::RecordingResponder>> asked;
  for (std::size_t i = 0; i < kQuestions; ++i) asked.push_back(invoke("confirm_unsaved", {{"action", "Signing out"}}));
  // An ordinary command has to be answered while 300 questions are waiting. If each of them held a
  // worker, this call could find none free.
  EXPECT_EQ(command("tab_state"), "ok:" + snapshot());
  // An empty answer means that the responder has not been answered yet.
  const auto answered = [&] {
    std::size_t n = 0;
    for (const auto& a : asked) n += a->answer().empty() ? 0 : 1;
    return n;
  };

  ASSERT_EQ(platform_.dialogs().size(), 1u);
  EXPECT_EQ(platform_.dialogs().back().message,
            "\u201CDraft\u201D has changes that have not been saved. Closing this tab loses them.");
  // Answering the first question lets the first of the page's questions go up.
  platform_.answer_dialog(false);
  for (std::size_t i = 0; i < kQuestions; ++i) {
    // Each question goes up once the one before is answered, never sooner.
    ASSERT_EQ(platform_.dialogs().size(), i + 2) << "one question on screen at a time";
    EXPECT_EQ(platform_.dialogs().back().message, "One tab has changes that have not been saved. Signing out loses them.");
    EXPECT_EQ(answered(), i);
    platform_.answer_dialog(true);
    EXPECT_EQ(answered(), i + 1);
  }
  for (const auto& a : asked) EXPECT_EQ(a->answer(), "ok:true");
  // The confirmations that came after it belong to the page's questions and must not be taken as
  // consent to the earlier close.
  EXPECT_EQ(tabs::tab_ids(app_), std::vector<TabId>{1}) << "the close was cancelled";

  // With nothing unsaved by its turn, a question is answered "go on" without showing.
  make_dirty(1, "Draft", false);
  EXPECT_EQ(command("confirm_unsaved", {{"action", "Signing out"}}), "ok:true");
  // The close question and the 300 from the page make 301; the last call has added none.
  EXPECT_EQ(platform_.dialogs().size(), kQuestions + 1);
}

TEST_F(TabsTest, WindowCloseGuardAndLayout) {
  EXPECT_FALSE(window_->fire(fw::WindowEvent::CloseRequested));  // nothing unsaved: closes
  open("https://editor.vexaro.test/");
  open("https://editor.vexaro.test/2");
  make_dirty(1, "a");
  make_dirty(2, "b");
  EXPECT_FALSE(window_->fire(fw::WindowEvent::CloseRequested));  // no handler until setup installs it
  // A true result holds the window open, which gives the question time to be answered.
  window_->set_event_handler([this](fw::WindowEvent e) { return tabs::on_main_window_event(app_, e); });
  EXPECT_TRUE(window_->fire(fw::WindowEvent::CloseRequested));
  platform_.drain_main();
  EXPECT_EQ(platform_.dialogs().back().message, "2 tabs have changes that have not been saved. Quitting loses them.");
  platform_.answer_dialog(false);
  // The list may be empty at this point, so that is tested first; back() on an empty vector is
  // undefined.
  EXPECT_TRUE(window_->calls().empty() || window_->calls().back() != "destroy");
  window_->fire(fw::WindowEvent::CloseRequested);
  platform_.drain_main();
  // Confirming does not let the original close request through. The window is destroyed by a
  // separate call, which the drain below gives the chance to run.
  platform_.answer_dialog(true);
  platform_.drain_main();
  EXPECT_EQ(window_->calls().back(), "destroy");

  // A window 40 high is lower than the strip of 44, so the content height stops at 0 instead of
  // going negative.
  window_->set_geometry({720, 40}, 2);
  window_->fire(fw::WindowEvent::Resized);
  // Tab 1 is hidden and tab 2 is shown, and both are resized, so a later switch does not bring up
  // a webview of the old size.
  EXPECT_EQ(platform_.fake_child("tab-1")->bounds(), (fw::Rect{0, 44, 720, 0}));
  EXPECT_EQ(platform_.fake_child("tab-2")->bounds(), (fw::Rect{0, 44, 720, 0}));
}

// Physical size is divided by the scale before the strip is taken off: 1800 / 2 - 44 = 856, and 80
// / 2 = 40 is less than 44, which gives 0. A scale of 0 or NaN counts as 1, so 800 - 44 = 756.
TEST(Layout, ContentBounds) {
  EXPECT_EQ(tabs::tab_content_bounds_for(2880, 1800, 2), (fw::Rect{0, 44, 1440, 856}));
  EXPECT_EQ(tabs::tab_content_bounds_for(1000, 80, 2), (fw::Rect{0, 44, 500, 0}));
  EXPECT_EQ(tabs::tab_content_bounds_for(1000, 800, 0), (fw::Rect{0, 44, 1000, 756}));
  EXPECT_EQ(tabs::tab_content_bounds_for(1000, 800, std::nan("")), (fw::Rect{0, 44, 1000, 756}));
  EXPECT_EQ(tabs::unsaved_changes_message(1, "Quitting"), "One tab has changes that have not been saved. Quitting loses them.");
  EXPECT_EQ(tabs::unsaved_changes_message(3, "Quitting"), "3 tabs have changes that have not been saved. Quitting loses them.");
}

// The file follows the model through a background writer; what is pending when the
// application object goes is written before it has gone.
TEST(SavedTabs, TheLastChangeIsOnDiskWhenTheApplicationGoes) {
  testing::ScratchDir dir("saved-tabs-exit");
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  {
    // The block ends the application's life before the file is read. Platform and policy are
    // declared before the application, so they are destroyed after it.
    testing::FakePlatform platform;
    const auto policy = config::build_access_policy();
    fw::App app(platform, {}, policy);
    tabs::manage_tab_model(app);
    auto& model = app.state<tabs::TabsState>();
    model.restore({{"https://editor.vexaro.test/", "Scene", "editor"}});
    // Changes can come faster than the writer saves them, so versions in between may never reach
    // the disk, but the last one, "Scene 199", has to. Nothing here waits for the writer; the
    // destructor alone must see to it.
    for (int n = 0; n < 200; ++n) model.set_page_title(1, {"Scene " + std::to_string(n), false}, std::nullopt);
  }
  std::ifstream in(dir.path() / "com.vexaro.desktop" / "open-tabs.json", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "[\n  {\n    \"url\": \"https://editor.vexaro.test/\",\n    \"title\": \"Scene 199\",\n"
            "    \"product_type\": \"editor\"\n  }\n]");
}

TEST(SavedTabs, WriterGoldenBytesAndReaderTable) {
  EXPECT_EQ(tabs::serialize_saved_tabs({}), "[]");
  // Quotes and backslashes are escaped, while the accented letter and the slash are written as
  // they are. There is no line break after the closing bracket.
  EXPECT_EQ(tabs::serialize_saved_tabs({{"https://a/", "Say \"hi\" \\ é/", "editor"}, {"u", "t", ""}}),
            "[\n  {\n    \"url\": \"https://a/\",\n    \"title\": \"Say \\\"hi\\\" \\\\ é/\",\n    \"product_type\": \"editor\"\n  },\n"
            "  {\n    \"url\": \"u\",\n    \"title\": \"t\",\n    \"product_type\": \"\"\n  }\n]");
  struct Case {
    const char* text;
    // One bad record makes the whole text unusable. An object needs its three fields as strings
    // and may have unknown ones but no repeated ones; an array needs exactly three entries. Empty
    // text is refused, whereas "[]" is a valid list without tabs.
    bool usable;
  } cases[] = {
      {"[]", true},
      {" [ ] \n", true},
      {R"([{"url":"u","title":"t","product_type":"p"}])", true},
      {R"([["u","t","p"]])", true},
      {R"([{"url":"u","title":"t","product_type":"p","id":1}])", true},
      {R"([["u","t","p","x"]])", false},
      {R"([["u","t"]])", false},
      {R"([{"url":"u","title":"t"}])", false},
      {R"([{"url":"u","title":1,"product_type":"p"}])", false},
      {R"([{"url":"u","url":"v","title":"t","product_type":"p"}])", false},
      {R"([] x)", false},
      {R"({})", false},
      {"[\"\xff\"]", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tabs::parse_saved_tabs(c.text).has_value(), c.usable) << c.text;
  // What the writer escapes, the reader must give back unchanged.
  const auto round = tabs::parse_saved_tabs(tabs::serialize_saved_tabs({{"https://a/", "Q\"é", "p"}}));
  ASSERT_TRUE(round);
  EXPECT_EQ((*round)[0].title, "Q\"é");
}

}  // namespace
}  // namespace vexaro

namespace vexaro {
namespace {

// Adds what previews need to the base fixture, whose constructor has already run: the preview
// state, a renderer bundle and sample files. The names try a space, an upper-case extension and a
// format that is not supported.
class PreviewTabsTest : public TabsTest {
 protected:
  PreviewTabsTest() {
    app_.manage(std::make_shared<preview::PreviewState>());
    // check_preview_file refuses files when the bundle has no index.html, so one is put in place
    // here.
    fs::create_directories(dir_ / "player");
    std::ofstream(dir_ / "player" / "index.html") << "<!doctype html>";
    ::setenv("VEXARO_PLAYER_BUNDLE", (dir_ / "player").c_str(), 1);
    std::ofstream(dir_ / "My Scan.ply") << std::string(1234, 'x');
    std::ofstream(dir_ / "b.GLB") << "x";
    std::ofstream(dir_ / "notes.txt") << "x";
  }
  // The environment belongs to the whole process, so without this the tests that run later would
  // still see a bundle path from this one.
  ~PreviewTabsTest() override { ::unsetenv("VEXARO_PLAYER_BUNDLE"); }
};

TEST_F(PreviewTabsTest, OpensPreviewTabsWithTheFileScriptAndNeverSavesThem) {
  // Checked on a worker, opened on the main thread in the order given.
  tabs::open_paths(app_, {dir_ / "My Scan.ply", dir_ / "notes.txt", dir_, dir_ / "b.GLB"});
  // The workers' results come back through the main loop, so it is run until both tabs exist. The
  // text file and the directory are dropped without stopping the others.
  ASSERT_TRUE(platform_.run_main_until([&] { return tabs::tab_ids(app_).size() == 2; }));
  EXPECT_EQ(tabs::tab_ids(app_), (std::vector<TabId>{1, 2}));
  EXPECT_EQ(active(), 2u);
  EXPECT_NE(snapshot().find(R"({"id":1,"title":"My Scan.ply","productType":"preview","url":"vexaro-quicklook://preview/")"),
            std::string::npos);
  auto webview = platform_.fake_child("tab-1");
  // After the desktop flag (nobody is signed in here), before the product-page scripts.
  ASSERT_EQ(webview->spec().scripts.size(), 6u);
  // The flag script lists the origins of the two tab-mode products. The browser-mode website is
  // not among them.
  EXPECT_EQ(webview->spec().scripts[0].source, tabs::DESKTOP_FLAG_SCRIPT({"https://editor.vexaro.test", "https://player.vexaro.test"}));
  EXPECT_EQ(webview->spec().scripts[1].source, preview::build_quicklook_script(dir_ / "My Scan.ply"));
  auto& previews = app_.state<preview::PreviewState>();
  // Previewed files are recorded by webview label, one for each tab.
  EXPECT_EQ(previews.previewed_file("tab-2"), dir_ / "b.GLB");
  // Not even an empty list has been written: opening previews alone does not touch the file.
  EXPECT_EQ(saved_file(), "<none>");

  // Removing a tab drops its own record at once, without waiting for the webview to close, and
  // leaves the record of the other tab.
  tabs::remove_tab(app_, 2);
  EXPECT_EQ(previews.previewed_file("tab-2"), std::nullopt);
  EXPECT_EQ(previews.previewed_file("tab-1"), dir_ / "My Scan.ply");
}

TEST_F(PreviewTabsTest, RefusalTexts) {
  auto dir = tabs::check_preview_file(dir_);
  EXPECT_EQ(dir.error(), dir_.string() + " is not a file");
  auto text = tabs::check_preview_file(dir_ / "notes.txt");
  // This message gives the file name alone, whereas "is not a file" gives the whole path.
  EXPECT_EQ(text.error(), "notes.txt is not a format Vexaro can preview");
  // The system would stop reading the path at the NUL and find notes.txt, a file.
  const fs::path nul((dir_ / "notes.txt").string() + std::string("\0.glb", 5));
  // The suffix was built with an explicit length of 5, the NUL and the four characters of ".glb";
  // without the length the string would end at the NUL.
  auto with_nul = tabs::check_preview_file(nul);
  EXPECT_EQ(with_nul.error(), nul.string() + " is not a file");
  // A name too long to repeat whole is cut in the message, the wording kept.
  const std::string long_name(5000, 'n');
  auto long_path = tabs::check_preview_file(dir_ / (long_name + ".txt"));
  EXPECT_EQ(long_path.error(), echoed((dir_ / (long_name + ".txt")).string()) + " is not a file");
  // The limit covers the whole message, so the 5000 characters of the name cannot have been
  // repeated in full.
  EXPECT_LT(long_path.error().size(), 400u);
  fs::remove(dir_ / "player" / "index.html");
  // index.html exists again, but as a directory. A check for mere existence would accept it, so
  // the renderer has to be a regular file.
  fs::create_directories(dir_ / "player" / "index.html");
  auto bundle = tabs::check_preview_file(dir_ / "b.GLB");
  EXPECT_EQ(bundle.error(), "This build has no preview renderer inside it.");
  EXPECT_TRUE(tabs::tab_ids(app_).empty());
}

// preview_file (which the program calls, no page may) checks the file on a worker and
// opens it on the main thread.
TEST_F(PreviewTabsTest, PreviewFileCommand) {
  EXPECT_EQ(command("preview_file", {{"path", (dir_ / "b.GLB").string()}}), "ok:1");
  EXPECT_EQ(active(), 1u);
  EXPECT_EQ(command("preview_file", {{"path", (dir_ / "notes.txt").string()}}),
            "err:notes.txt is not a format Vexaro can preview");
  // A wrong type is refused while the arguments are read, before a file is looked at.
  EXPECT_EQ(command("preview_file", {{"path", 7}}),
            "err:invalid args `path` for command `preview_file`: invalid type: integer, expected a string");
  EXPECT_EQ(tabs::tab_ids(app_), std::vector<TabId>{1});
}

}  // namespace
}  // namespace vexaro

namespace vexaro {
namespace {

TEST_F(TabsTest, FinishedDownloadsAreRevealedFailedOnesLogged) {
  fs::create_directories(dir_ / "real");
  std::ofstream(dir_ / "real" / "scene.glb") << "x";
  // The finished download is reported through this link, while the path revealed at the end is the
  // one in the real directory: links are resolved first.
  fs::create_symlink(dir_ / "real", dir_ / "link");
  // A requested download has no file yet, so nothing is revealed for it.
  tabs::on_tab_download(app_, {fw::DownloadEvent::Kind::Requested, "https://e/x", std::nullopt, false});
  tabs::on_tab_download(app_, {fw::DownloadEvent::Kind::Finished, "https://e/x", (dir_ / "link" / "scene.glb").string(), true});
  // A success without a path and a success whose file does not exist both pass without a reveal.
  tabs::on_tab_download(app_, {fw::DownloadEvent::Kind::Finished, "https://e/y", std::nullopt, true});
  tabs::on_tab_download(app_, {fw::DownloadEvent::Kind::Finished, "https://e/z", (dir_ / "gone.glb").string(), true});
  ::testing::internal::CaptureStderr();
  // Capturing starts just before this event, so the comparison covers the output of the failed
  // download alone.
  tabs::on_tab_download(app_, {fw::DownloadEvent::Kind::Finished, "https://e/bad", std::nullopt, false});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[vexaro-desktop] download failed: https://e/bad\n");
  // Of the five events, one leads to a reveal.
  EXPECT_EQ(platform_.revealed(), std::vector<std::string>{(dir_ / "real" / "scene.glb").string()});
}

}  // namespace
}  // namespace vexaro
