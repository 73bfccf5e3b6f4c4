#pragma once
// The tab model: the open tabs in strip order and the tab that is shown (none: Home).
// A plain model that knows nothing of webviews, pages, files or threads: it lives on the
// main thread and is changed only there (the tab operations see to that). Each operation
// returns what it changed; what follows from a change (the strip sent to the main page,
// open-tabs.json saved) is done by the model's observers, which hear every reported
// change at once, in the order the changes were made.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_box.h"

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
  bool operator==(const TabsSnapshot&) const = default;
};

// {"tabs":[{"id","title","productType","url","asleep","loading","dirty"}…],"activeId"}
// (snapshot_json.cpp).
JsonBox snapshot_to_json(const TabsSnapshot& snapshot);

// What open-tabs.json keeps of a tab, and what a restored tab comes back from.
struct PersistedTab {
  std::string url;
  std::string title;
  std::string product_type;
  bool operator==(const PersistedTab&) const = default;
};

// The product type of file previews, which are never saved.
inline constexpr std::string_view PREVIEW_PRODUCT_TYPE = "preview";

struct PageTitle {
  std::string title;  // empty: keep the previous title
  bool dirty = false;
};

enum class TabsChangeKind {
  None,            // nothing happened that anyone needs to hear of
  Opened,          // a new tab, its webview built; `tabs` holds its id
  Activated,       // a tab (woken first when it slept) or Home became the shown one
  Closed,          // `tabs` were closed, in strip order (none when no tab had the id)
  Reordered,       // the strip order changed
  TitleChanged,    // a page's title, unsaved mark and address; `tabs` holds its id
  LoadingChanged,  // a page started or finished loading; `tabs` holds its id
  Restored,        // saved tabs came back asleep, in file order (possibly none)
  SavesResumed,    // the saved tabs were read and nothing came back: the file follows
                   // the model from now on, starting with the changes held back from it
};

// What one operation changed.
struct TabsChange {
  TabsChangeKind kind = TabsChangeKind::None;
  std::vector<TabId> tabs;  // the tabs the change is about (see the kind)
  TabsSnapshot snapshot;    // the whole model right after the change
  // open-tabs.json follows this change. It does after every change of the strip the user
  // makes or a page makes by its title; not after a page load, a restore (the file holds
  // what was restored) or the opening of a preview (previews are never saved). Nor before
  // this run's first restore has read the file: until then it holds the tabs of the last
  // run, which a Home shown at a deep link or a sign-in must not replace.
  bool save = false;

  explicit operator bool() const { return kind != TabsChangeKind::None; }
};

class TabsState {
 public:
  // Called with every reported change, in the order the changes were made: an operation
  // returns once every observer has heard of its change, except one made by an observer,
  // which is told once the change being told has reached every observer. An observer
  // must be quick (it runs on the main thread).
  using Observer = std::function<void(const TabsChange&)>;
  void observe(Observer observer);

  // Reads.
  TabsSnapshot snapshot() const;
  std::vector<TabId> ids() const;
  std::optional<TabId> active() const;
  std::optional<TabInfo> find(TabId id) const;
  // The tabs whose page holds unsaved changes, `except` left out.
  std::size_t unsaved_count(std::optional<TabId> except = std::nullopt) const;

  // Opening. The new record (loading, and active) exists while its webview is built but
  // is reported only by finish_open, once the webview stands; a failed build takes it
  // back with abandon_open, unreported.
  struct Opening {
    TabId id = 0;
    std::optional<TabId> previous_active;
  };
  Opening begin_open(const std::string& title, const std::string& product_type, const std::string& url);
  TabsChange finish_open(TabId id);  // Opened; None when the tab was closed meanwhile
  // Removes the record and brings back the tab that was active before, when it is still
  // there. Returns the active tab after that.
  std::optional<TabId> abandon_open(const Opening& opening);

  // Shows `id` (none: Home). `woken`: its webview has just been built, so it is no longer
  // asleep and its page is loading. None when the tab is gone.
  TabsChange activate(std::optional<TabId> id, bool woken = false);
  // Closes a tab; when it was the active one, the next tab chosen by active_after_removal
  // becomes active. Reported (and saved) also when no tab has the id.
  TabsChange close(TabId id);
  // Closes every tab but `keep` (which need not exist), in strip order.
  TabsChange close_others(TabId keep);
  // Closes every tab and shows Home.
  TabsChange close_all();
  TabsChange reorder(const std::vector<TabId>& ids);
  // None when the flag is unchanged or no tab has the id.
  TabsChange set_loading(TabId id, bool loading);
  // A page's new title (an empty one keeps the old), its unsaved mark and, when it could
  // be read, its current address. None when no tab has the id.
  TabsChange set_page_title(TabId id, const PageTitle& title, const std::optional<std::string>& url);
  // Saved tabs come back asleep, each with a fresh id, only into an empty model; the
  // active tab stays Home. The first restore ends the hold on saving (see TabsChange::save):
  // when no tab came back and a change was held back from the file meanwhile, it reports
  // SavesResumed (saved); otherwise None.
  TabsChange restore(const std::vector<PersistedTab>& saved);
  // The same for a restore that found no usable file.
  TabsChange restore_found_nothing();

  // Closed tabs whose webviews are still being torn down (no longer in the strip).
  void mark_unloading(TabId id);
  bool finish_unloading(TabId id);  // true the first time, for a marked tab
  bool is_unloading(TabId id) const;

 private:
  TabInfo* find_mutable(TabId id);
  void remove_at(std::size_t index);
  TabId take_id() { return ++next_id_; }
  // Runs a changing operation and hands a reported change to the observers. An exception
  // escaping `f` means the model may be half changed: the program ends with
  // "tabs poisoned".
  template <class F>
  TabsChange change(F&& f);
  void deliver();
  TabsChange restore_from(const std::vector<PersistedTab>* saved);
  [[noreturn]] static void poisoned();

  std::vector<TabInfo> tabs_;
  std::optional<TabId> active_;
  std::set<TabId> unloading_;
  TabId next_id_ = 0;              // the last id handed out
  bool saved_tabs_read_ = false;   // a restore has read open-tabs.json (or found none)
  bool save_held_ = false;         // a change before that would have saved
  std::vector<Observer> observers_;
  std::deque<TabsChange> undelivered_;  // reported changes, in order, not yet told
  bool delivering_ = false;             // the observers are being told of a change
};

// Which tab becomes active when the tab at `index` of `tabs` is removed while `active` is
// shown: the removed tab's right-hand neighbour, else its left-hand one, else Home. The
// active tab stays when another tab is removed.
std::optional<TabId> active_after_removal(const std::vector<TabInfo>& tabs, std::optional<TabId> active,
                                          std::size_t index);

// The new strip order: the listed ids first (unknown ids and repeats skipped), then
// the rest in their old order.
std::vector<TabInfo> reordered(const std::vector<TabInfo>& tabs, const std::vector<TabId>& ids);

// The label of a tab's webview, "tab-" + id, and back. `parse_tab_label` accepts an
// optional "+" before the digits and nothing after them; ids above 2^32-1 give none.
std::string tab_label(TabId id);
std::optional<TabId> parse_tab_label(std::string_view label);

inline constexpr std::string_view DIRTY_TITLE_PREFIX = "\xE2\x97\x8F ";
inline constexpr std::string_view PRODUCT_TITLE_SUFFIXES[] = {" - Vexaro", " | Vexaro"};

// What the strip shows for a page title: the unsaved mark taken off (and noted), one
// product suffix dropped, white space trimmed.
PageTitle parse_page_title(std::string_view title);

}  // namespace vexaro::tabs
