#include "auth/page_records.h"

#include "auth/auth_state.h"
#include "support/app_dirs.h"
#include "support/json_reader.h"
#include "support/json_text.h"
#include "support/log.h"
#include "support/regular_file.h"
#include "support/website_data_files.h"

#include <functional>
#include <thread>
#include <tuple>

namespace vexaro::auth {
namespace {

constexpr char kFileName[] = "page-records.json";
constexpr std::size_t kMaxFileBytes = 64 * 1024;
constexpr std::size_t kMaxDepth = 2;
// How long one statement waits while WebKit writes a database.
constexpr std::chrono::milliseconds kBusyBound{1000};
// How long the files are watched for WebKit's late writes after a cleaning, and how many
// cleanings a sign-out makes at most.
constexpr std::chrono::milliseconds kSettleTime{1500};
constexpr int kCleaningPasses = 4;

// The local-storage databases and their logs as (path, size, modification time).
std::vector<std::tuple<std::filesystem::path, std::uintmax_t, std::filesystem::file_time_type>> storage_files(
    const std::filesystem::path& website_data) {
  std::vector<std::tuple<std::filesystem::path, std::uintmax_t, std::filesystem::file_time_type>> out;
  for (const auto& db : local_storage_databases(website_data)) {
    for (const auto& path : {db, std::filesystem::path(db.string() + "-wal")}) {
      std::error_code ec;
      const auto size = std::filesystem::file_size(path, ec);
      if (ec) continue;
      const auto time = std::filesystem::last_write_time(path, ec);
      if (!ec) out.emplace_back(path, size, time);
    }
  }
  return out;
}

// True when a database or its log changes within `window`; false at once when `stop` says so.
bool files_change_within(const std::filesystem::path& website_data, std::chrono::milliseconds window,
                         const std::function<bool()>& stop) {
  const auto before = storage_files(website_data);
  const auto deadline = std::chrono::steady_clock::now() + window;
  while (std::chrono::steady_clock::now() < deadline && !stop()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (storage_files(website_data) != before) return true;
  }
  return false;
}

}  // namespace

PageRecords::PageRecords(std::filesystem::path file, std::filesystem::path website_data)
    : writer_(std::move(file)), website_data_(std::move(website_data)) {}

void PageRecords::load_locked() {
  if (loaded_) return;
  loaded_ = true;
  if (auto text = read_regular_text_file(writer_.path(), kMaxFileBytes)) keys_ = parse_page_records(*text);
}

void PageRecords::save_locked() { writer_.submit(write_page_records(keys_)); }

void PageRecords::remember(const std::string& key) {
  std::lock_guard lock(mutex_);
  load_locked();
  if (keys_.insert(key).second) save_locked();
}

std::vector<std::string> PageRecords::keys() {
  std::lock_guard lock(mutex_);
  load_locked();
  return {keys_.begin(), keys_.end()};
}

void PageRecords::forget(const std::vector<std::string>& keys) {
  std::lock_guard lock(mutex_);
  load_locked();
  bool changed = false;
  for (const auto& key : keys) changed = keys_.erase(key) > 0 || changed;
  if (changed) save_locked();
}

std::shared_ptr<PageRecords> make_page_records() {
  const auto data = app_data_dir();
  if (!data) return nullptr;
  return std::make_shared<PageRecords>(*data / kFileName, *data / "webview");
}

std::set<std::string> parse_page_records(std::string_view text) {
  std::set<std::string> keys;
  auto value = read_json(text, JsonReadOptions{kMaxDepth});
  if (!value || value->kind != JsonNode::Kind::Object) return keys;
  // Of a member given twice, the later one stands.
  const JsonNode* list = nullptr;
  for (const auto& [name, member] : value->members)
    if (name == "keys") list = &member;
  if (!list || list->kind != JsonNode::Kind::Array) return keys;
  for (const auto& key : list->items)
    if (key.is_string()) keys.insert(key.text());
  return keys;
}

std::string write_page_records(const std::set<std::string>& keys) {
  std::string out = "{\"keys\":[";
  for (auto it = keys.begin(); it != keys.end(); ++it) out += (it == keys.begin() ? "" : ",") + json_quoted(*it);
  return out + "]}\n";
}

void remember_page_records(fw::App& app, AuthState& state) {
  auto* records = app.try_state<PageRecords>();
  if (!records) return;
  if (const auto config = state.config()) records->remember(oidc_user_storage_key(*config));
}

void clean_page_records(fw::App& app, AuthState& state) {
  auto* records = app.try_state<PageRecords>();
  if (!records || state.session()) return;
  app.run_thread([&app, records, &state] {
    std::lock_guard cleaning(records->cleaning());
    if (state.session()) return;
    const auto keys = records->keys();
    if (keys.empty()) return;
    // WebKit commits a page's storage writes a moment after they are made: a write still on
    // its way (a copy made just before the sign-out, the page's own removal of its copy)
    // would leave its bytes behind one cleaning. The files are cleaned again while they
    // keep changing after a cleaning, a few times at most, and until the run ends: then
    // the cleaning after WebKit's processes takes over. The keys stay noted for it.
    const std::function<bool()> ending = [&app] { return app.main_loop_ended(); };
    for (int pass = 0; pass < kCleaningPasses && !ending(); ++pass) {
      if (auto cleaned = forget_local_storage_items(records->website_data(), keys, kBusyBound); !cleaned)
        log_line("sign-out: " + cleaned.error());
      if (state.session() || !files_change_within(records->website_data(), kSettleTime, ending)) break;
    }
  });
}

std::function<void(bool)> cleaning_after_web_processes(std::shared_ptr<PageRecords> records, AuthState& state) {
  if (!records || state.session() || state.pending_restore()) return {};
  return [records = std::move(records)](bool web_processes_ended) {
    std::lock_guard cleaning(records->cleaning());
    const auto keys = records->keys();
    if (keys.empty()) return;
    if (auto cleaned = forget_local_storage_items(records->website_data(), keys, kBusyBound); !cleaned) {
      log_line("sign-out: " + cleaned.error());
      return;
    }
    // While WebKit may still write, the next run cleans again.
    if (web_processes_ended) records->forget(keys);
  };
}

}  // namespace vexaro::auth
