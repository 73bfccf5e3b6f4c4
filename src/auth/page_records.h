#pragma once
// The signed-in user's records that pages received: the main window's mirrored record
// and the records seeded into product pages, each under its local-storage key ("oidc.user:"
// + authority + ":" + client id). The keys handed out and not yet cleaned away are kept
// in "page-records.json" in the application-data directory (keys only, no secret), so
// that a sign-out in a later run still finds the records of an earlier one.
//
// After a sign-out, and at the start of a run that finds nobody signed in, those items
// are removed from every origin's local storage (open or not), and WebKit's database
// files are made to forget their bytes (support/website_data_files.h); the pages' other
// items stay. That cleaning runs on a thread of its own, bounded, and the application
// joins it before it goes. WebKit may still write a page's storage after it (its writes
// are committed late, and its network process writes what it holds as it ends): a run
// that ends signed out cleans once more after WebKit's processes have ended, and only
// then are the keys forgotten.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/app.h"
#include "support/state_file_writer.h"

namespace vexaro::auth {

class AuthState;

class PageRecords {
 public:
  // `file`: where the keys are kept; `website_data`: WebKit's website-data directory.
  PageRecords(std::filesystem::path file, std::filesystem::path website_data);

  // Notes that pages may receive the record under `key`; written to the file when new.
  void remember(const std::string& key);
  // The keys handed out and not cleaned yet (the file is read on the first call).
  std::vector<std::string> keys();
  // The keys were cleaned away.
  void forget(const std::vector<std::string>& keys);

  const std::filesystem::path& website_data() const { return website_data_; }
  // One cleaning at a time.
  std::mutex& cleaning() { return cleaning_; }

 private:
  void load_locked();
  void save_locked();

  std::mutex mutex_;
  bool loaded_ = false;
  std::set<std::string> keys_;
  StateFileWriter writer_;
  const std::filesystem::path website_data_;
  std::mutex cleaning_;
};

// "page-records.json" in the application-data directory and its "webview" directory;
// none without a home.
std::shared_ptr<PageRecords> make_page_records();

// Reads and writes the file's content: {"keys": [text…]}. Unreadable content reads as no
// keys.
std::set<std::string> parse_page_records(std::string_view text);
std::string write_page_records(const std::set<std::string>& keys);

// Someone is signed in: pages receive the record of the current configuration.
// Blocking (the file): never on the main thread. Nothing without PageRecords.
void remember_page_records(fw::App& app, AuthState& state);

// Nobody is signed in: the records handed out are removed from every page's storage and
// from WebKit's files, on a thread of the application's own. Does nothing while someone
// is signed in (again) or when nothing was handed out.
void clean_page_records(fw::App& app, AuthState& state);

// At the end of a run: when nobody is signed in and no stored session waits, the cleaning
// to run once WebKit's processes have ended (told whether they did); the keys are
// forgotten after it when they did. Nothing otherwise.
std::function<void(bool web_processes_ended)> cleaning_after_web_processes(std::shared_ptr<PageRecords> records,
                                                                           AuthState& state);

}  // namespace vexaro::auth
