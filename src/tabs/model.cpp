/*
 * Holds the ordered tabs and the active id, and tells observers about changes. Most edits run
 * inside change, which adds a snapshot, queues the result and lets deliver pass it on in order.
 * Opening takes two steps: begin_open adds the tab silently, then finish_open announces it or
 * abandon_open takes it back. Saves asked for before the saved tabs have been read are held until
 * restore_from runs. The free functions at the end carry the rules for labels, order, titles and
 * the next active tab.
 */
#include "tabs/model.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <utility>

#include "support/label_number.h"
#include "support/unicode.h"

namespace vexaro::tabs {

// ---------------------------------------------------------------------------------------
// The model's data and its observers

TabInfo* TabsState::find_mutable(TabId id) {
  // The pointer leads into tabs_ and is good only until a tab is added or removed.
  for (auto& t : tabs_)
    if (t.id == id) return &t;
  return nullptr;
}

void TabsState::remove_at(std::size_t index) {
  // The successor is chosen before the erase, while `index` and its neighbours are still in place.
  active_ = active_after_removal(tabs_, active_, index);
  tabs_.erase(tabs_.begin() + static_cast<std::ptrdiff_t>(index));
}

void TabsState::poisoned() {
  std::fputs("tabs poisoned\n", stderr);
  std::abort();
}

// Runs one edit and publishes it. An exception from `f` may leave the model half changed, so the
// program stops instead of going on with it. A result that tests false is returned without being
// queued.
template <class F>
TabsChange TabsState::change(F&& f) {
  TabsChange c;
  try {
    c = f();
  } catch (...) {
    poisoned();
  }
  if (!c) return c;
  // Until the saved tabs have been read, a save could overwrite them with a model that lacks them.
  // The wish is remembered in save_held_ and the change itself still goes out.
  if (c.save && !saved_tabs_read_) {
    c.save = false;
    save_held_ = true;
  }
  // Copied now, so that a change waiting in the queue shows the model as it was after that edit,
  // not after later ones.
  c.snapshot = TabsSnapshot{tabs_, active_};
  undelivered_.push_back(c);
  deliver();
  return c;
}

void TabsState::deliver() {
  // An observer that changes the model lands here again: its change waits in the queue
  // and is told after the one being told now.
  if (delivering_) return;
  delivering_ = true;
  while (!undelivered_.empty()) {
    // Moved out and popped before the calls, because an observer that changes the model appends to
    // this queue.
    const TabsChange c = std::move(undelivered_.front());
    undelivered_.pop_front();
    // Observers registered while telling hear from the next change on.
    const auto observers = observers_;
    for (const auto& observer : observers) {
      try {
        observer(c);
      } catch (const std::exception&) {
        // A failed emission or save is dropped; the next change sends the whole model again.
      }
    }
  }
  delivering_ = false;
}

void TabsState::observe(Observer observer) { observers_.push_back(std::move(observer)); }

// ---------------------------------------------------------------------------------------
// Reads

TabsSnapshot TabsState::snapshot() const { return TabsSnapshot{tabs_, active_}; }

std::vector<TabId> TabsState::ids() const {
  std::vector<TabId> ids;
  for (const auto& t : tabs_) ids.push_back(t.id);
  return ids;
}

std::optional<TabId> TabsState::active() const { return active_; }

std::optional<TabInfo> TabsState::find(TabId id) const {
  for (const auto& t : tabs_)
    if (t.id == id) return t;
  return std::nullopt;
}

// With no `except` the comparison is true for each id, so every dirty tab counts.
std::size_t TabsState::unsaved_count(std::optional<TabId> except) const {
  std::size_t n = 0;
  for (const auto& t : tabs_) n += (t.dirty && t.id != except) ? 1 : 0;
  return n;
}

// ---------------------------------------------------------------------------------------
// Changes

TabsState::Opening TabsState::begin_open(const std::string& title, const std::string& product_type,
                                         const std::string& url) {
  // Braced initialisers run from left to right, and active_ is read before it is replaced below;
  // abandon_open needs the old value.
  Opening opening{take_id(), active_};
  tabs_.push_back(TabInfo{opening.id, title, product_type, url, false, true, false});
  active_ = opening.id;
  return opening;
}

TabsChange TabsState::finish_open(TabId id) {
  return change([&] {
    const TabInfo* tab = find_mutable(id);
    if (!tab) return TabsChange{};
    // A preview tab is announced without asking for a save.
    return TabsChange{TabsChangeKind::Opened, {id}, {}, tab->product_type != PREVIEW_PRODUCT_TYPE};
  });
}

// Undoes begin_open. With tabs 1 and 2, tab 1 active and tab 3 opening, remove_at first makes 2
// active, then the line after the loop puts 1 back. If the earlier tab has gone meanwhile, the
// choice of remove_at stands.
std::optional<TabId> TabsState::abandon_open(const Opening& opening) {
  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    if (tabs_[i].id == opening.id) {
      remove_at(i);
      break;
    }
  }
  if (!opening.previous_active || find_mutable(*opening.previous_active)) active_ = opening.previous_active;
  return active_;
}

TabsChange TabsState::activate(std::optional<TabId> id, bool woken) {
  return change([&] {
    std::vector<TabId> ids;
    if (id) {
      TabInfo* tab = find_mutable(*id);
      // An unknown id leaves before active_ is touched, so the active tab never becomes one that
      // is not in the list.
      if (!tab) return TabsChange{};
      if (woken) {
        tab->asleep = false;
        tab->loading = true;
      }
      ids.push_back(*id);
    }
    active_ = id;
    return TabsChange{TabsChangeKind::Activated, std::move(ids), {}, true};
  });
}

TabsChange TabsState::close(TabId id) {
  return change([&] {
    std::vector<TabId> closed;
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
      if (tabs_[i].id == id) {
        remove_at(i);
        closed.push_back(id);
        break;
      }
    }
    return TabsChange{TabsChangeKind::Closed, std::move(closed), {}, true};
  });
}

TabsChange TabsState::close_others(TabId keep) {
  return change([&] {
    std::vector<TabId> closed;
    // The index moves only past the kept tab, because a removal shifts the next tab into the same
    // place. With tabs 1, 2, 3, keep 2 and 3 active, removing 3 makes 2 active.
    for (std::size_t i = 0; i < tabs_.size();) {
      if (tabs_[i].id == keep) {
        ++i;
        continue;
      }
      closed.push_back(tabs_[i].id);
      remove_at(i);
    }
    return TabsChange{TabsChangeKind::Closed, std::move(closed), {}, true};
  });
}

TabsChange TabsState::close_all() {
  return change([&] {
    std::vector<TabId> closed;
    for (const auto& t : tabs_) closed.push_back(t.id);
    tabs_.clear();
    active_.reset();
    return TabsChange{TabsChangeKind::Closed, std::move(closed), {}, true};
  });
}

TabsChange TabsState::reorder(const std::vector<TabId>& ids) {
  return change([&] {
    tabs_ = reordered(tabs_, ids);
    return TabsChange{TabsChangeKind::Reordered, {}, {}, true};
  });
}

TabsChange TabsState::set_loading(TabId id, bool loading) {
  return change([&] {
    TabInfo* tab = find_mutable(id);
    // Reporting the state a tab already has produces no change, so observers are not called for
    // it.
    if (!tab || tab->loading == loading) return TabsChange{};
    tab->loading = loading;
    return TabsChange{TabsChangeKind::LoadingChanged, {id}, {}, false};
  });
}

TabsChange TabsState::set_page_title(TabId id, const PageTitle& title, const std::optional<std::string>& url) {
  return change([&] {
    TabInfo* tab = find_mutable(id);
    if (!tab) return TabsChange{};
    // An empty title keeps the old one, while the dirty mark is always taken over and the address
    // only when one is given.
    if (!title.title.empty()) tab->title = title.title;
    tab->dirty = title.dirty;
    if (url) tab->url = *url;
    return TabsChange{TabsChangeKind::TitleChanged, {id}, {}, true};
  });
}

TabsChange TabsState::restore(const std::vector<PersistedTab>& saved) { return restore_from(&saved); }

TabsChange TabsState::restore_found_nothing() { return restore_from(nullptr); }

// A null `saved` means nothing was found. The flag is set inside the edit, before change checks
// it, so the SavesResumed change keeps its save. If tabs are already open, the saved records are
// not added.
TabsChange TabsState::restore_from(const std::vector<PersistedTab>* saved) {
  return change([&] {
    saved_tabs_read_ = true;
    const bool held = std::exchange(save_held_, false);
    if (!saved || !tabs_.empty()) {
      if (held) return TabsChange{TabsChangeKind::SavesResumed, {}, {}, true};
      return TabsChange{};
    }
    std::vector<TabId> restored;
    for (const auto& record : *saved) {
      // Saved tabs get new ids from this run. active_ stays as it was, and no save is asked for.
      restored.push_back(take_id());
      tabs_.push_back(TabInfo{restored.back(), record.title, record.product_type, record.url, true, false, false});
    }
    return TabsChange{TabsChangeKind::Restored, std::move(restored), {}, false};
  });
}

void TabsState::mark_unloading(TabId id) { unloading_.insert(id); }

// True only for the first call after mark_unloading, so a repeated finish can be told apart.
bool TabsState::finish_unloading(TabId id) { return unloading_.erase(id) > 0; }

bool TabsState::is_unloading(TabId id) const { return unloading_.count(id) > 0; }

// ---------------------------------------------------------------------------------------
// Rules

std::optional<TabId> active_after_removal(const std::vector<TabInfo>& tabs, std::optional<TabId> active,
                                          std::size_t index) {
  // With tabs 4, 7, 9, removing the active 7 gives 9 and removing the active 9 gives 7. Removing a
  // tab that is not active changes nothing, and removing the last one left gives none.
  if (index >= tabs.size() || active != tabs[index].id) return active;
  if (index + 1 < tabs.size()) return tabs[index + 1].id;
  if (index > 0) return tabs[index - 1].id;
  return std::nullopt;
}

std::string tab_label(TabId id) { return "tab-" + std::to_string(id); }

std::optional<TabId> parse_tab_label(std::string_view label) {
  constexpr std::string_view prefix = "tab-";
  if (label.substr(0, prefix.size()) != prefix) return std::nullopt;
  return parse_label_number(label.substr(prefix.size()));
}

// No tab is lost or doubled: unknown and repeated ids are skipped, and tabs not named follow in
// their old order. Tabs 1, 2, 3 with ids 3, 9, 3 become 3, 1, 2.
std::vector<TabInfo> reordered(const std::vector<TabInfo>& tabs, const std::vector<TabId>& ids) {
  std::vector<TabInfo> out;
  std::set<TabId> placed;
  for (TabId id : ids) {
    if (placed.count(id)) continue;
    for (const auto& t : tabs) {
      if (t.id == id) {
        out.push_back(t);
        placed.insert(id);
        break;
      }
    }
  }
  for (const auto& t : tabs)
    if (!placed.count(t.id)) out.push_back(t);
  return out;
}

namespace {
std::string_view trim_start(std::string_view s) {
  const auto trimmed = trim_unicode_whitespace(s);
  // The trimmed view points into `s`, so the distance between the two starts is the number of
  // leading bytes to drop.
  return s.substr(static_cast<std::size_t>(trimmed.data() - s.data()));
}
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
}  // namespace

PageTitle parse_page_title(std::string_view raw) {
  // `valid` owns the bytes that `title` looks into, so it must live until out.title has been
  // copied.
  const std::string valid = to_valid_utf8(raw);
  std::string_view title = valid;
  if (title.empty()) return {};
  // Only the start is trimmed before the prefix test; whitespace at the end could still be part of
  // the prefix.
  title = trim_start(title);
  PageTitle out;
  if (title.substr(0, DIRTY_TITLE_PREFIX.size()) == DIRTY_TITLE_PREFIX) {
    out.dirty = true;
    title.remove_prefix(DIRTY_TITLE_PREFIX.size());
  }
  title = trim_unicode_whitespace(title);
  for (auto suffix : PRODUCT_TITLE_SUFFIXES) {
    if (ends_with(title, suffix)) {
      title.remove_suffix(suffix.size());
      // At most one suffix is removed, the first in the list that matches.
      break;
    }
  }
  out.title = std::string(trim_unicode_whitespace(title));
  return out;
}

}  // namespace vexaro::tabs
