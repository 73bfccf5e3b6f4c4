#include "tabs/saved_tabs.h"

#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "framework/json.h"
#include "support/app_dirs.h"
#include "support/unicode.h"

namespace vexaro::tabs {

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

std::string quoted(const std::string& s) { return json(s).dump(-1, ' ', false, json::error_handler_t::replace); }

// Records keys as the parser meets them, so that a repeated key can be refused.
class DuplicateKeyCheck : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool duplicate = false;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    if (!keys_.back().insert(k).second) duplicate = true;
    return !duplicate;
  }
  bool end_object() override {
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::vector<std::set<std::string>> keys_;
};

std::optional<PersistedTab> read_record(const nlohmann::json& e) {
  if (e.is_array()) {
    if (e.size() != 3 || !e[0].is_string() || !e[1].is_string() || !e[2].is_string()) return std::nullopt;
    return PersistedTab{e[0].get<std::string>(), e[1].get<std::string>(), e[2].get<std::string>()};
  }
  if (!e.is_object()) return std::nullopt;
  for (const char* k : {"url", "title", "product_type"})
    if (!e.contains(k) || !e.at(k).is_string()) return std::nullopt;
  return PersistedTab{e.at("url").get<std::string>(), e.at("title").get<std::string>(),
                      e.at("product_type").get<std::string>()};
}

}  // namespace

std::string serialize_saved_tabs(const std::vector<PersistedTab>& tabs) {
  if (tabs.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    const auto& t = tabs[i];
    out += "  {\n";
    out += "    \"url\": " + quoted(t.url) + ",\n";
    out += "    \"title\": " + quoted(t.title) + ",\n";
    out += "    \"product_type\": " + quoted(t.product_type) + "\n";
    out += i + 1 < tabs.size() ? "  },\n" : "  }\n";
  }
  out += "]";
  return out;
}

std::optional<std::vector<PersistedTab>> parse_saved_tabs(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  DuplicateKeyCheck check;
  if (!nlohmann::json::sax_parse(text, &check) || check.duplicate) return std::nullopt;
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_array()) return std::nullopt;
  std::vector<PersistedTab> out;
  for (const auto& e : value) {
    auto record = read_record(e);
    if (!record) return std::nullopt;
    out.push_back(std::move(*record));
  }
  return out;
}

std::optional<std::vector<PersistedTab>> read_saved_tabs(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return parse_saved_tabs(text);
}

void SavedTabsFile::observe(const TabsChange& change) {
  if (!change.save) return;
  auto written = writer_.submit(serialize_saved_tabs(persisted_tabs(change.snapshot)));
  std::lock_guard lock(mutex_);
  last_ = std::move(written);
}

void SavedTabsFile::wait_written() {
  std::optional<StateFileWriter::Written> last;
  {
    std::lock_guard lock(mutex_);
    last = last_;
  }
  if (last) last->wait();
}

}  // namespace vexaro::tabs
