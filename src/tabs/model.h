#pragma once
// The tab model: the open tabs in strip order and the tab that is shown (none: Home).
// A plain model that knows nothing of webviews; the operations in tabs.h change it and
// make the views follow.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"

namespace vexaro::tabs {

using TabId = std::uint32_t;

struct TabInfo {
  TabId id = 0;
  std::string title;
  std::string product_type;
  std::string url;
  bool asleep = false;
  bool loading = false;
  bool dirty = false;
  bool operator==(const TabInfo&) const = default;
};

struct TabsSnapshot {
  std::vector<TabInfo> tabs;
  std::optional<TabId> active_id;
};

// {"tabs":[{"id","title","productType","url","asleep","loading","dirty"}…],"activeId"}
json snapshot_to_json(const TabsSnapshot& snapshot);

struct TabsData {
  std::vector<TabInfo> tabs;
  std::optional<TabId> active;
  std::set<TabId> unloading;
  TabId next_id = 0;

  TabInfo* find(TabId id);
  TabId take_id() { return ++next_id; }
};

class TabsState {
 public:
  // Runs `f` on the model under the one lock. An exception escaping `f` means the model
  // may be half changed: the program ends with "tabs poisoned".
  template <class F>
  auto with_lock(F&& f) -> decltype(f(std::declval<TabsData&>())) {
    std::lock_guard lock(mutex_);
    try {
      return f(data_);
    } catch (...) {
      poisoned();
    }
  }

  // Saves of the tab list are numbered when taken, so the newest always wins.
  std::mutex& save_mutex() { return save_mutex_; }
  std::uint64_t next_save_number() { return ++save_counter_; }
  std::uint64_t& last_saved() { return last_saved_; }

 private:
  [[noreturn]] static void poisoned();
  std::mutex mutex_;
  TabsData data_;
  std::mutex save_mutex_;
  std::atomic<std::uint64_t> save_counter_{0};
  std::uint64_t last_saved_ = 0;  // guarded by save_mutex_
};

// The label of a tab's webview, "tab-" + id, and back. `parse_tab_label` accepts an
// optional "+" before the digits and nothing after them; ids above 2^32-1 give none.
std::string tab_label(TabId id);
std::optional<TabId> parse_tab_label(std::string_view label);

// Removes the tab at `index`. When it was active, its right-hand neighbour becomes
// active, else its left-hand one, else Home.
void remove_at(TabsData& data, std::size_t index);

// The new strip order: the listed ids first (unknown ids and repeats skipped), then
// the rest in their old order.
std::vector<TabInfo> reordered(const std::vector<TabInfo>& tabs, const std::vector<TabId>& ids);

inline constexpr std::string_view DIRTY_TITLE_PREFIX = "\xE2\x97\x8F ";
inline constexpr std::string_view PRODUCT_TITLE_SUFFIXES[] = {" - Vexaro", " | Vexaro"};

struct PageTitle {
  std::string title;  // empty: keep the previous title
  bool dirty = false;
};

// What the strip shows for a page title: the unsaved mark taken off (and noted), one
// product suffix dropped, white space trimmed.
PageTitle parse_page_title(std::string_view title);

}  // namespace vexaro::tabs
