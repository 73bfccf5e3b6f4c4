// The menu bar, the popups and the menu-event handler, against a fake desktop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "config/permissions.h"
#include "fakes/app_fixture.h"
#include "framework/menu.h"
#include "lib/commands.h"
#include "menu/menu.h"
#include "support/label_number.h"
#include "preview/previewable.h"
#include "registry/registry.h"
#include "tabs/tabs.h"

namespace vexaro {
namespace {

namespace fs = std::filesystem;
using tabs::TabId;

// Gives each test a fresh application on a fake desktop, with the product routes loaded, the menu
// bar built and a window called main. Tests pick an item through platform_.choose and then read
// what the fake platform or window recorded. No tabs exist until tabs_with is called, so a test
// starts on Home.
class MenuTest : public ::testing::Test {
 protected:
  // The steps follow their dependencies: the registry state is managed before the routes are
  // applied to it, and the tab model exists before any test restores tabs. The data directory is
  // set first, so it already points into the fixture's own folder when the application state is
  // created.
  MenuTest() : fixture_("menu-test") {
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    app_.manage(std::make_shared<registry::RegistryState>());
    tabs::manage_tab_model(app_);
    app_.manage(std::make_shared<preview::PreviewState>());
    window_ = platform_.add_window("main");
    // The four routes cover the cases the new-tab menu tells apart: one opens as a tab, one in the
    // browser, one is hidden, and the last is a tab route whose fifth element is false. Only
    // editor and website end up in that menu.
    auto routes = registry::read_product_routes(R"([
      ["editor","Editor","https://editor.vexaro.test","tab"],
      ["website","Website","https://vexaro.test","browser"],
      ["admin","Admin","https://admin.vexaro.test","hidden"],
      ["player","Player","https://player.vexaro.test","tab",false]])");
    // A constructor cannot use the ASSERT macros, because they return from the function, so a
    // failed setup is reported here and the test body still runs.
    EXPECT_TRUE(registry::apply_product_registry(app_.state<registry::RegistryState>(), *routes, "https://auth.vexaro.test"));
    EXPECT_TRUE(menu::build_app_menu(app_));
  }

  // Tabs 1..n, asleep unless webviews are given, with `active` shown.
  void tabs_with(int n, std::optional<TabId> active) {
    // Ids count from 1 while addresses count from 0, so tab 1 holds the address ending in /0 and
    // tab 3 the one ending in /2.
    std::vector<tabs::PersistedTab> saved;
    for (int i = 0; i < n; ++i) saved.push_back({"https://editor.vexaro.test/" + std::to_string(i), "t", "editor"});
    auto& model = tabs::tab_model(app_);
    model.restore(saved);
    model.activate(active);
  }
  // What the model shows once what the menu posted has run.
  std::optional<TabId> settled_active() {
    // Menu actions may leave work in the main-thread queue. Reading the active tab without
    // draining first could return the tab from before the choice.
    platform_.drain_main();
    return tabs::active_tab_id(app_);
  }

  // Must stay the first member: the three references below bind to parts of it, and members are
  // initialised in the order they are declared.
  testing::AppFixture fixture_;
  testing::FakePlatform& platform_ = fixture_.platform;
  fw::App& app_ = fixture_.app;
  const fs::path& dir_ = fixture_.dir;
  std::shared_ptr<testing::FakeWindow> window_;
};

TEST_F(MenuTest, TheMenuBar) {
  const auto bar = platform_.menu_bar();
  ASSERT_EQ(bar.size(), 4u);
  std::vector<std::string> labels;
  for (const auto& m : bar) labels.push_back(m.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Vexaro", "File", "Edit", "Window"}));
  EXPECT_EQ(bar[1].children[0].id, "open-file");
  EXPECT_EQ(bar[1].children[0].label, "Open File\u2026");
  EXPECT_EQ(bar[1].children[0].accelerator, "Ctrl+O");
  std::vector<std::string> window_ids;
  // Joining id, label and accelerator checks all three and their order in one comparison. An item
  // with none of them shows up as "||", so such entries are checked by position only.
  for (const auto& i : bar[3].children) window_ids.push_back(i.id + "|" + i.label + "|" + i.accelerator);
  EXPECT_EQ(window_ids, (std::vector<std::string>{
                            "tab-home|Home|Ctrl+T", "tab-close|Close Tab|Ctrl+W", "||", "tab-next|Next Tab|Ctrl+Tab",
                            "tab-prev|Previous Tab|Ctrl+Shift+Tab", "tab-select-1|Home|Ctrl+1", "tab-select-2|Tab 2|Ctrl+2",
                            "tab-select-3|Tab 3|Ctrl+3", "tab-select-4|Tab 4|Ctrl+4", "tab-select-5|Tab 5|Ctrl+5",
                            "tab-select-6|Tab 6|Ctrl+6", "tab-select-7|Tab 7|Ctrl+7", "tab-select-8|Tab 8|Ctrl+8",
                            "tab-select-9|Tab 9|Ctrl+9", "||", "tab-reload|Reload Tab|Ctrl+R",
                            "open-in-browser|Open in Browser|Ctrl+Shift+B", "||", "||",
                            "close-window|Close Window|Ctrl+Shift+W"}));
  // Editing keys stay with the page; the menu only shows them.
  for (const auto& i : bar[2].children) {
    if (i.kind == fw::MenuItem::Kind::Custom) {
      EXPECT_TRUE(i.accelerator_label_only) << i.id;
    }
  }
}

// Both parsers must refuse a bad id instead of acting on a wrong tab. A leading plus is accepted,
// but a minus sign, a space, trailing letters or an absent number is not. 4294967295 is the
// largest 32-bit value, and one more yields no number instead of wrapping round to 0.
TEST_F(MenuTest, IdParsing) {
  struct Number {
    const char* text;
    std::optional<std::uint32_t> n;
  } numbers[] = {{"3", 3}, {"+3", 3}, {"", std::nullopt}, {"+", std::nullopt}, {"-3", std::nullopt},
                 {"3x", std::nullopt}, {"4294967295", 4294967295u}, {"4294967296", std::nullopt}, {" 3", std::nullopt}};
  for (const auto& c : numbers) EXPECT_EQ(parse_label_number(c.text), c.n) << c.text;

  // The action may itself contain a dash: "tab-menu-close-others-12" has to give close-others and
  // 12, not close with a broken number. Rows without a tab leave the action empty, and it is not
  // compared for them.
  struct TabMenu {
    const char* id;
    const char* action;
    std::optional<TabId> tab;
  } ids[] = {{"tab-menu-close-others-12", "close-others", 12}, {"tab-menu-close-others-", "", std::nullopt},
             {"tab-menu-close", "", std::nullopt},              {"tab-menu-reload-+4", "reload", 4},
             {"tab-menu-browser-x", "", std::nullopt},          {"tab-menux-close-1", "", std::nullopt}};
  for (const auto& c : ids) {
    auto got = menu::parse_tab_menu_id(c.id);
    EXPECT_EQ(got.has_value(), c.tab.has_value()) << c.id;
    // Both sides are checked again because the EXPECT above does not stop the loop, and
    // dereferencing an empty optional is undefined.
    if (got && c.tab) {
      EXPECT_EQ(got->action, c.action);
      EXPECT_EQ(got->id, *c.tab);
    }
  }
}

// Two layers of optional keep two answers apart: an empty outer one means there is nowhere to go,
// while a filled outer one with an empty inner one means Home. With tabs 1 and 2 the ring is Home,
// 1, 2, so stepping forward from 2 gives Home and stepping back from Home gives 2. The unknown
// active id 9 steps forward to 1, just as Home does.
TEST_F(MenuTest, CycleTable) {
  using Target = std::optional<std::optional<TabId>>;
  struct Case {
    std::vector<TabId> ids;
    std::optional<TabId> active;
    int step;
    Target target;
  } cases[] = {
      {{1, 2}, std::nullopt, +1, Target(std::optional<TabId>(1))},
      {{1, 2}, 2, +1, Target(std::optional<TabId>())},
      {{1, 2}, std::nullopt, -1, Target(std::optional<TabId>(2))},
      {{1, 2}, 1, -1, Target(std::optional<TabId>())},
      {{}, std::nullopt, +1, Target()},
      {{}, std::nullopt, -1, Target()},
      {{1, 2}, 9, +1, Target(std::optional<TabId>(1))},
  };
  for (const auto& c : cases) EXPECT_EQ(menu::cycle_target(c.ids, c.active, c.step), c.target);
}

// Home is position 1, so position n selects the tab at n - 1: with three tabs, "tab-select-4"
// shows tab 3. The rows share one model and depend on their order: "+3" leaves tab 2 active, and
// the last three rows expect it to stay because 5, 0 and a missing number select nothing.
TEST_F(MenuTest, TabSelectShortcuts) {
  tabs_with(3, std::nullopt);
  struct Case {
    const char* id;
    std::optional<TabId> active;
  } cases[] = {{"tab-select-2", 1}, {"tab-select-1", std::nullopt}, {"tab-select-4", 3}, {"tab-select-+3", 2},
               {"tab-select-5", 2}, {"tab-select-0", 2},             {"tab-select-", 2}};
  for (const auto& c : cases) {
    platform_.choose(c.id);
    EXPECT_EQ(settled_active(), c.active) << c.id;
  }
}

// Each step starts from where the last one ended: Home forward to 1, back to Home, then back again
// past the start to tab 2.
TEST_F(MenuTest, ControlTabCycles) {
  tabs_with(2, std::nullopt);
  platform_.choose("tab-next");
  EXPECT_EQ(settled_active(), 1u);
  platform_.choose("tab-prev");
  EXPECT_EQ(settled_active(), std::nullopt);
  platform_.choose("tab-prev");
  EXPECT_EQ(settled_active(), 2u);
}

// With no tab shown, closing the tab falls through to closing the window, so both items add one
// call to the window's record.
TEST_F(MenuTest, CloseTabOnHomeClosesTheWindow) {
  platform_.choose("tab-close");
  EXPECT_EQ(window_->calls(), std::vector<std::string>{"close"});
  platform_.choose("close-window");
  EXPECT_EQ(window_->calls().size(), 2u);
}

TEST_F(MenuTest, NewTabMenuOffersListedRoutes) {
  const auto items = menu::new_tab_menu_items(registry::registry_routes(app_.state<registry::RegistryState>()));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "new-tab-editor");
  EXPECT_EQ(items[0].label, "Editor");
  EXPECT_EQ(items[1].id, "new-tab-website");
  EXPECT_EQ(items[1].label, "Website (opens in browser)");
  EXPECT_TRUE(menu::new_tab_menu_items({}).empty());

  // A browser route is handed to the desktop with its registered address. An id that names no
  // route opens nothing, so the count stays at 1.
  platform_.choose("new-tab-website");
  EXPECT_EQ(platform_.opened(), std::vector<std::string>{"https://vexaro.test"});
  platform_.choose("new-tab-nothing");
  EXPECT_EQ(platform_.opened().size(), 1u);
}

TEST_F(MenuTest, PopupCommands) {
  const auto table = lib::build_command_table();
  // The handler keeps a reference to the table, so the table has to outlive every call made
  // through it.
  app_.set_invoke_handler([&](fw::Invoke& call) { return fw::invoke_handler(app_, table, call); });
  auto call = [&](const std::string& command, json args) {
    auto responder = std::make_shared<testing::RecordingResponder>();
    app_.handle_page_command(fw::Invoke{"main", command, std::move(args), responder}, "main",
                             "vexaro-app://localhost/index.html");
    return responder->wait();
  };
  // No tab 12 exists in the model. The popup is still built, with the id from the call written
  // into each item, and the tab is looked up only when an item is chosen.
  EXPECT_EQ(call("show_tab_menu", {{"id", 12}, {"x", 40.5}, {"y", 22}}), "ok:null");
  EXPECT_EQ(call("show_new_tab_menu", {{"x", 1}, {"y", 2}}), "ok:null");
  // Runs whatever is still queued for the main thread before the popups are read.
  platform_.drain_main();
  const auto popups = platform_.popups();
  ASSERT_EQ(popups.size(), 2u);
  std::vector<std::string> ids;
  for (const auto& i : popups[0].items) ids.push_back(i.id + "|" + i.label);
  EXPECT_EQ(ids, (std::vector<std::string>{"tab-menu-close-12|Close Tab", "tab-menu-close-others-12|Close Other Tabs",
                                           "tab-menu-reload-12|Reload", "tab-menu-browser-12|Open in Browser"}));
  EXPECT_EQ(popups[0].x, 40.5);
  EXPECT_EQ(popups[0].y, 22);
  EXPECT_EQ(popups[1].items.size(), 2u);

  // With its window gone the command answers with an error the page can show, instead of success.
  platform_.remove_window("main");
  EXPECT_EQ(call("show_new_tab_menu", {{"x", 1}, {"y", 2}}), "err:The main window is gone");
}

// Coordinates a page sends are clamped to the range a window's pixels take, so none
// converts out of range where the toolkit wants a pixel number.
TEST_F(MenuTest, PopupCoordinatesAreClamped) {
  // The result lies between 0 and the maximum, and values inside pass unchanged, fractions
  // included: 40.5 stays 40.5. NaN fails every ordered comparison, so plain bound checks could let
  // it through; it has to become 0.
  struct Case {
    double in, out;
  } cases[] = {
      {40.5, 40.5}, {0, 0}, {-5, 0}, {1e308, fw::kMaxMenuCoordinate}, {-1e308, 0}, {32767.5, fw::kMaxMenuCoordinate},
      {std::numeric_limits<double>::infinity(), fw::kMaxMenuCoordinate}, {-std::numeric_limits<double>::infinity(), 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::clamp_menu_coordinate(c.in), c.out) << c.in;

  const auto table = lib::build_command_table();
  app_.set_invoke_handler([&](fw::Invoke& call) { return fw::invoke_handler(app_, table, call); });
  auto responder = std::make_shared<testing::RecordingResponder>();
  // The same clamping seen through the whole command path. JSON has no infinity or NaN, so huge
  // finite numbers stand for the extremes here.
  app_.handle_page_command(fw::Invoke{"main", "show_tab_menu", json{{"id", 1}, {"x", 1e308}, {"y", -1e308}}, responder}, "main",
                           "vexaro-app://localhost/index.html");
  EXPECT_EQ(responder->wait(), "ok:null");
  platform_.drain_main();
  ASSERT_EQ(platform_.popups().size(), 1u);
  EXPECT_EQ(platform_.popups()[0].x, fw::kMaxMenuCoordinate);
  EXPECT_EQ(platform_.popups()[0].y, 0);
}

TEST_F(MenuTest, OpenInBrowserHandsOnlyWebAddresses) {
  platform_.choose("open-in-browser");  // Home: the page's own address is not a web address
  EXPECT_TRUE(platform_.opened().empty());
  // The tab is asleep, so its address comes from the saved tab and no webview is needed.
  tabs_with(1, 1);
  platform_.choose("open-in-browser");
  EXPECT_EQ(platform_.opened(), std::vector<std::string>{"https://editor.vexaro.test/0"});
  platform_.choose("tab-menu-browser-1");
  EXPECT_EQ(platform_.opened().size(), 2u);
  // An id that parses well but matches no tab is ignored.
  platform_.choose("tab-menu-browser-99");
  EXPECT_EQ(platform_.opened().size(), 2u);
}

TEST_F(MenuTest, EditCommandsGoToTheFocusedPage) {
  platform_.choose("edit-copy");  // Home: the main window's page
  ASSERT_EQ(platform_.scripts().size(), 1u);
  EXPECT_EQ(platform_.scripts()[0].first, "main");
  // Restoring an active tab moves the focus away from the main window's page, so the two edit
  // commands below must not fall back to it: the script count stays at 1.
  tabs_with(1, 1);  // an asleep tab has no page to act on
  platform_.choose("edit-cut");
  platform_.choose("edit-select-all");
  EXPECT_EQ(platform_.scripts().size(), 1u);
}

TEST_F(MenuTest, OpenFilePickerKeepsLocalFilesInOrder) {
  // Created and later picked as b before a, so a result sorted by name would fail the order
  // checks.
  std::ofstream(dir_ / "b.ply") << "x";
  std::ofstream(dir_ / "a.glb") << "x";
  fs::create_directories(dir_ / "player");
  std::ofstream(dir_ / "player" / "index.html") << "x";
  ::setenv("VEXARO_PLAYER_BUNDLE", (dir_ / "player").c_str(), 1);
  platform_.choose("open-file");
  const auto picker = platform_.picker();
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->title, "Open a 3D file");
  EXPECT_EQ(picker->filter_name, "3D files");
  EXPECT_EQ(picker->extensions.size(), 17u);
  EXPECT_TRUE(picker->multiple);

  // Web and sftp addresses are dropped, and the two local files keep the order in which they were
  // picked.
  EXPECT_EQ(menu::local_paths({"file://" + (dir_ / "b.ply").string(), "https://x/a.glb", "sftp://h/c.glb",
                               "file://" + (dir_ / "a.glb").string()}),
            (std::vector<fs::path>{dir_ / "b.ply", dir_ / "a.glb"}));

  // The answer arrives on a thread of its own, which checks the files; they open on the
  // main thread.
  platform_.answer_picker(std::vector<std::string>{"file://" + (dir_ / "b.ply").string(),
                                                   "file://" + (dir_ / "a.glb").string()});
  platform_.drain_main();
  EXPECT_EQ(platform_.child_labels(), (std::vector<std::string>{"tab-1", "tab-2"}));
  EXPECT_EQ(app_.state<preview::PreviewState>().previewed_file("tab-1"), dir_ / "b.ply");
  // A cancelled picker answers with no list at all, which the callback has to accept just as it
  // does a list of files.
  platform_.answer_picker(std::nullopt);
  ::unsetenv("VEXARO_PLAYER_BUNDLE");
}

}  // namespace
}  // namespace vexaro
