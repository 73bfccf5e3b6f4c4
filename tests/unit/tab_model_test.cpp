// The tab model on its own: what each operation reports as changed, and how its
// observers hear of the changes.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tabs/model.h"

namespace vexaro::tabs {
namespace {

using K = TabsChangeKind;

std::vector<TabId> strip(const TabsSnapshot& s) {
  std::vector<TabId> out;
  for (const auto& t : s.tabs) out.push_back(t.id);
  return out;
}

// One model taken through its operations in turn. Each step says what the operation
// reports, whether the saved-tabs file follows it, and the strip and active tab after it;
// observers hear of every reported change exactly once, with the model as it is then.
TEST(TabModel, EachOperationReportsWhatChanged) {
  TabsState model;
  std::vector<TabsChange> heard;
  model.observe([&](const TabsChange& c) { heard.push_back(c); });
  int second_observer_calls = 0;
  model.observe([&](const TabsChange&) { ++second_observer_calls; });

  const auto open = [&](const std::string& title, const std::string& type) {
    return model.finish_open(model.begin_open(title, type, "https://" + title + "/").id);
  };
  struct Step {
    const char* what;
    std::function<TabsChange()> op;
    K kind;
    std::vector<TabId> tabs;
    bool save;
    std::vector<TabId> strip_after;
    std::optional<TabId> active_after;
  };
  const Step steps[] = {
      {"saved tabs come back asleep", [&] { return model.restore({{"https://a/", "A", "editor"}, {"https://b/", "B", "editor"}}); },
       K::Restored, {1, 2}, false, {1, 2}, std::nullopt},
      {"a second restore finds tabs", [&] { return model.restore({{"https://c/", "C", "editor"}}); },
       K::None, {}, false, {1, 2}, std::nullopt},
      {"a product tab opens", [&] { return open("c", "editor"); }, K::Opened, {3}, true, {1, 2, 3}, 3},
      {"a preview opens, never saved", [&] { return open("scan.ply", "preview"); }, K::Opened, {4}, false, {1, 2, 3, 4}, 4},
      {"an asleep tab wakes", [&] { return model.activate(1, true); }, K::Activated, {1}, true, {1, 2, 3, 4}, 1},
      {"Home", [&] { return model.activate(std::nullopt); }, K::Activated, {}, true, {1, 2, 3, 4}, std::nullopt},
      {"a tab that is not there", [&] { return model.activate(9); }, K::None, {}, false, {1, 2, 3, 4}, std::nullopt},
      {"the same tab twice", [&] { return model.activate(3); }, K::Activated, {3}, true, {1, 2, 3, 4}, 3},
      {"and again", [&] { return model.activate(3); }, K::Activated, {3}, true, {1, 2, 3, 4}, 3},
      {"a page that is loading starts again", [&] { return model.set_loading(1, true); }, K::None, {}, false, {1, 2, 3, 4}, 3},
      {"a page finishes loading", [&] { return model.set_loading(1, false); }, K::LoadingChanged, {1}, false, {1, 2, 3, 4}, 3},
      {"a page titles itself unsaved", [&] { return model.set_page_title(2, {"Plan", true}, "https://b/plan"); },
       K::TitleChanged, {2}, true, {1, 2, 3, 4}, 3},
      {"a title for no tab", [&] { return model.set_page_title(9, {"X", false}, std::nullopt); }, K::None, {}, false,
       {1, 2, 3, 4}, 3},
      {"the strip is reordered", [&] { return model.reorder({4, 3, 9, 4}); }, K::Reordered, {}, true, {4, 3, 1, 2}, 3},
      {"the active tab closes: its right neighbour", [&] { return model.close(3); }, K::Closed, {3}, true, {4, 1, 2}, 1},
      {"no tab has the id: reported all the same", [&] { return model.close(9); }, K::Closed, {}, true, {4, 1, 2}, 1},
      {"all but one close", [&] { return model.close_others(2); }, K::Closed, {4, 1}, true, {2}, 2},
      {"everything closes", [&] { return model.close_all(); }, K::Closed, {2}, true, {}, std::nullopt},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const auto heard_before = heard.size();
    const auto change = step.op();
    EXPECT_EQ(change.kind, step.kind);
    EXPECT_EQ(change.tabs, step.tabs);
    EXPECT_EQ(change.save, step.save);
    const auto now = model.snapshot();
    EXPECT_EQ(strip(now), step.strip_after);
    EXPECT_EQ(now.active_id, step.active_after);
    if (step.kind == K::None) {
      EXPECT_EQ(heard.size(), heard_before);
      continue;
    }
    ASSERT_EQ(heard.size(), heard_before + 1);
    EXPECT_EQ(change.snapshot, now);
    EXPECT_EQ(heard.back().snapshot, now);
    EXPECT_EQ(heard.back().kind, step.kind);
  }
  EXPECT_EQ(second_observer_calls, static_cast<int>(heard.size()));

  // The fields the operations set.
  model.restore({{"https://a/", "A", "editor"}});
  ASSERT_TRUE(model.activate(5, true));
  EXPECT_EQ(model.find(5), (TabInfo{5, "A", "editor", "https://a/", false, true, false}));
  model.set_page_title(5, {"", true}, std::nullopt);  // an empty title keeps the old one
  EXPECT_EQ(model.find(5)->title, "A");
  EXPECT_EQ(model.unsaved_count(), 1u);
  EXPECT_EQ(model.unsaved_count(5), 0u);
}

// open-tabs.json holds the last run's tabs until this run's first restore has read it: a
// change before that (Home shown at a deep link, at a sign-in) saves nothing. Once read,
// what was held back is saved only when nothing came back from the file.
TEST(TabModel, NothingIsSavedBeforeTheFirstRestoreHasReadTheFile) {
  const std::vector<PersistedTab> saved{{"https://a/", "A", "editor"}};
  struct Case {
    const char* name;
    bool change_before;                             // Home is shown before the restore
    std::optional<std::vector<PersistedTab>> file;  // none: no usable file
    bool tab_open_before;                           // a product tab is open before the restore
    K restore_kind;
    bool restore_saves;
  } cases[] = {
      {"held back, then tabs come back", true, saved, false, K::Restored, false},
      {"held back, the file is empty", true, std::vector<PersistedTab>{}, false, K::Restored, false},
      {"held back, no file", true, std::nullopt, false, K::SavesResumed, true},
      {"held back, tabs already open", true, saved, true, K::SavesResumed, true},
      {"nothing held back, no file", false, std::nullopt, false, K::None, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TabsState model;
    std::vector<TabsChange> heard;
    model.observe([&](const TabsChange& change) { heard.push_back(change); });
    if (c.tab_open_before) {
      EXPECT_FALSE(model.finish_open(model.begin_open("B", "editor", "https://b/").id).save);
    }
    if (c.change_before) {
      EXPECT_FALSE(model.activate(std::nullopt).save);
    }

    const auto restored = c.file ? model.restore(*c.file) : model.restore_found_nothing();
    EXPECT_EQ(restored.kind, c.restore_kind);
    EXPECT_EQ(restored.save, c.restore_saves);
    if (restored) {
      EXPECT_EQ(heard.back().snapshot, model.snapshot());
    }

    // From now on the file follows the model; a second restore changes nothing.
    EXPECT_TRUE(model.activate(std::nullopt).save);
    EXPECT_FALSE(model.restore_found_nothing());
  }
}

// An open whose webview cannot be built is taken back without a word to the observers,
// and the tab that was shown before is shown again; a tab closed while its webview was
// built never reports its opening.
TEST(TabModel, UnfinishedOpensAreNeverReported) {
  TabsState model;
  int heard = 0;
  model.observe([&](const TabsChange&) { ++heard; });
  model.restore({{"https://a/", "A", "editor"}});
  model.activate(1);
  heard = 0;

  const auto failed = model.begin_open("B", "editor", "https://b/");
  EXPECT_EQ(model.active(), failed.id);
  EXPECT_EQ(model.abandon_open(failed), 1u);
  EXPECT_EQ(model.ids(), std::vector<TabId>{1});

  const auto closed = model.begin_open("C", "editor", "https://c/");
  model.close(closed.id);
  EXPECT_EQ(heard, 1);  // the close
  EXPECT_FALSE(model.finish_open(closed.id));
  EXPECT_EQ(heard, 1);

  // The previously shown tab may itself be gone by then: Home.
  const auto orphan = model.begin_open("D", "editor", "https://d/");
  model.close(1);
  EXPECT_EQ(model.abandon_open(orphan), std::nullopt);
  EXPECT_EQ(model.begin_open("E", "editor", "https://e/").id, 5u);  // ids are never reused
}

// A change made by an observer while it hears of another waits until every observer has
// heard of the first: each observer hears the changes in the order they were made.
TEST(TabModel, ObserversHearAChangeMadeByAnObserverAfterTheOneBeingTold) {
  TabsState model;
  model.restore({{"https://a/", "A", "editor"}});
  std::vector<std::string> heard;
  model.observe([&](const TabsChange& c) {
    heard.push_back("first hears " + std::to_string(static_cast<int>(c.kind)));
    if (c.kind == TabsChangeKind::Reordered) model.set_loading(1, true);
  });
  model.observe([&](const TabsChange& c) { heard.push_back("second hears " + std::to_string(static_cast<int>(c.kind))); });
  model.reorder({1});
  const auto reordered = std::to_string(static_cast<int>(TabsChangeKind::Reordered));
  const auto loading = std::to_string(static_cast<int>(TabsChangeKind::LoadingChanged));
  EXPECT_EQ(heard, (std::vector<std::string>{"first hears " + reordered, "second hears " + reordered,
                                             "first hears " + loading, "second hears " + loading}));
  EXPECT_TRUE(model.find(1)->loading);
}

}  // namespace
}  // namespace vexaro::tabs
