#include "tabs/model.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "support/unicode.h"

namespace vexaro::tabs {

json snapshot_to_json(const TabsSnapshot& snapshot) {
  json tabs = json::array();
  for (const auto& t : snapshot.tabs) {
    json tab = json::object();
    tab["id"] = t.id;
    tab["title"] = t.title;
    tab["productType"] = t.product_type;
    tab["url"] = t.url;
    tab["asleep"] = t.asleep;
    tab["loading"] = t.loading;
    tab["dirty"] = t.dirty;
    tabs.push_back(std::move(tab));
  }
  json out = json::object();
  out["tabs"] = std::move(tabs);
  out["activeId"] = snapshot.active_id ? json(*snapshot.active_id) : json(nullptr);
  return out;
}

TabInfo* TabsData::find(TabId id) {
  for (auto& t : tabs)
    if (t.id == id) return &t;
  return nullptr;
}

void TabsState::poisoned() {
  std::fputs("tabs poisoned\n", stderr);
  std::abort();
}

std::string tab_label(TabId id) { return "tab-" + std::to_string(id); }

std::optional<TabId> parse_tab_label(std::string_view label) {
  constexpr std::string_view prefix = "tab-";
  if (label.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view digits = label.substr(prefix.size());
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  TabId id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

void remove_at(TabsData& data, std::size_t index) {
  const TabId removed = data.tabs[index].id;
  data.tabs.erase(data.tabs.begin() + static_cast<std::ptrdiff_t>(index));
  if (data.active != removed) return;
  if (index < data.tabs.size())
    data.active = data.tabs[index].id;
  else if (index > 0)
    data.active = data.tabs[index - 1].id;
  else
    data.active.reset();
}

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
  return s.substr(static_cast<std::size_t>(trimmed.data() - s.data()));
}
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
}  // namespace

PageTitle parse_page_title(std::string_view raw) {
  const std::string valid = to_valid_utf8(raw);
  std::string_view title = valid;
  if (title.empty()) return {};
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
      break;
    }
  }
  out.title = std::string(trim_unicode_whitespace(title));
  return out;
}

}  // namespace vexaro::tabs
