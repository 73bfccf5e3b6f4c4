/*
 * Turns model snapshots into the text of the saved tab list and reads that text back. A change
 * flows from observe through persisted_tabs and serialize_saved_tabs to the background writer;
 * reading runs from read_saved_tabs through parse_saved_tabs to read_record. One bad record
 * rejects the whole list.
 */
#include "tabs/saved_tabs.h"

#include "support/app_dirs.h"
#include "support/json_reader.h"
#include "support/json_text.h"
#include "support/regular_file.h"
#include "support/unicode.h"

namespace vexaro::tabs {

// None without an application data directory; manage_tab_model then registers no saved file.
std::optional<std::filesystem::path> open_tabs_path() {
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "open-tabs.json";
}

std::vector<PersistedTab> persisted_tabs(const TabsSnapshot& snapshot) {
  std::vector<PersistedTab> out;
  for (const auto& t : snapshot.tabs)
    if (t.product_type != PREVIEW_PRODUCT_TYPE) out.push_back(PersistedTab{t.url, t.title, t.product_type});
  return out;
}

namespace {

std::optional<PersistedTab> read_record(const JsonNode& e) {
  if (e.kind == JsonNode::Kind::Array) {
    if (e.items.size() != 3) return std::nullopt;
    for (const auto& item : e.items)
      if (!item.is_string()) return std::nullopt;
    // The array form goes by position: address, title, product type.
    return PersistedTab{e.items[0].text(), e.items[1].text(), e.items[2].text()};
  }
  if (e.kind != JsonNode::Kind::Object) return std::nullopt;
  auto text = [&](std::string_view key) -> std::optional<std::string> {
    // A value that is not a string counts as missing, which refuses the record. Taking the first
    // match is enough because parse_saved_tabs has already refused repeated keys.
    for (const auto& [k, v] : e.members)
      if (k == key && v.is_string()) return v.text();
    return std::nullopt;
  };
  auto url = text("url"), title = text("title"), product_type = text("product_type");
  if (!url || !title || !product_type) return std::nullopt;
  return PersistedTab{std::move(*url), std::move(*title), std::move(*product_type)};
}

}  // namespace

std::string serialize_saved_tabs(const std::vector<PersistedTab>& tabs) {
  // The general path would give an empty list a line break between its brackets.
  if (tabs.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    const auto& t = tabs[i];
    out += "  {\n";
    out += "    \"url\": " + json_quoted(t.url) + ",\n";
    out += "    \"title\": " + json_quoted(t.title) + ",\n";
    out += "    \"product_type\": " + json_quoted(t.product_type) + "\n";
    // JSON allows no trailing comma: with two tabs, i = 0 gives 1 < 2 and a comma, i = 1 gives
    // none.
    out += i + 1 < tabs.size() ? "  },\n" : "  }\n";
  }
  out += "]";
  return out;
}

std::optional<std::vector<PersistedTab>> parse_saved_tabs(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  const auto value = read_json(text);
  if (!value || value->kind != JsonNode::Kind::Array || has_repeated_key(*value)) return std::nullopt;
  std::vector<PersistedTab> out;
  for (const auto& e : value->items) {
    auto record = read_record(e);
    if (!record) return std::nullopt;
    out.push_back(std::move(*record));
  }
  // An empty array gives an empty list, not none, so restore_tabs treats it as a file that was
  // read.
  return out;
}

std::optional<std::vector<PersistedTab>> read_saved_tabs(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  const auto text = read_regular_text_file(*path, MAX_SAVED_TABS_BYTES);
  if (!text) return std::nullopt;
  return parse_saved_tabs(*text);
}

void SavedTabsFile::observe(const TabsChange& change) {
  if (!change.save) return;
  // Each submission holds the complete list, so a newer one can replace an older one without
  // losing tabs.
  auto written = writer_.submit(serialize_saved_tabs(persisted_tabs(change.snapshot)));
  std::lock_guard lock(mutex_);
  last_ = std::move(written);
}

void SavedTabsFile::wait_written() {
  std::optional<StateFileWriter::Written> last;
  {
    std::lock_guard lock(mutex_);
    // The handle is copied so that the wait runs without the lock; otherwise observe, on the main
    // thread, would block until the disk write ended.
    last = last_;
  }
  if (last) last->wait();
}

}  // namespace vexaro::tabs
