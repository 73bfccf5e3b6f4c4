/*
 * Deletes chosen local-storage items from WebKit's SQLite files and narrows the permissions of a
 * directory tree. forget_local_storage_items takes the sorted paths from local_storage_databases
 * and hands each to clean, which opens its own connection, deletes the keys, rebuilds the file and
 * empties the log. The log comes last because the rebuild itself writes to it. A failure ends the
 * work on that one database, and the messages are joined into one error. make_tree_private stands
 * apart and uses no SQLite.
 */
#include "support/website_data_files.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <memory>

namespace vexaro {
namespace {

namespace fs = std::filesystem;

constexpr std::array<char, 16> kSqliteHeader{'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                             'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

// The suffix needs something before it, so a file named just ".localstorage" is refused.
// Companions such as "x.localstorage-wal" do not match, because their names end differently.
bool is_local_storage_name(const std::string& name) {
  static constexpr std::string_view kSuffix = ".localstorage";
  return name == "localstorage.sqlite3" ||
         (name.size() > kSuffix.size() && name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0);
}

// A file shorter than 16 bytes, an empty one included, fails the read and counts as no database.
bool starts_with_sqlite_header(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<char, 16> head{};
  if (!in.read(head.data(), head.size())) return false;
  return head == kSqliteHeader;
}

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;

struct FinalizeStatement {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// The error text belongs to the connection, so it is copied into the message while db is still
// open.
Result<void> failure(sqlite3* db, const std::string& what) {
  return make_error(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

Result<void> exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return failure(db, sql);
  return ok();
}

Result<bool> has_item_table(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'ItemTable'", -1, &raw,
                         nullptr) != SQLITE_OK)
    return make_error(std::string("reading the schema: ") + sqlite3_errmsg(db));
  Statement statement(raw);
  const int step = sqlite3_step(statement.get());
  if (step == SQLITE_ROW) return true;
  if (step == SQLITE_DONE) return false;
  return make_error(std::string("reading the schema: ") + sqlite3_errmsg(db));
}

Result<void> delete_keys(sqlite3* db, const std::vector<std::string>& keys) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "DELETE FROM ItemTable WHERE key = ?1", -1, &raw, nullptr) != SQLITE_OK)
    return failure(db, "removing items");
  Statement statement(raw);
  for (const auto& key : keys) {
    // A statement that has been stepped takes no new binding until it is reset; on the first pass
    // the reset changes nothing. A key without a row still ends in SQLITE_DONE, so absent or
    // repeated keys are no error.
    sqlite3_reset(statement.get());
    sqlite3_bind_text(statement.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(statement.get()) != SQLITE_DONE) return failure(db, "removing items");
  }
  return ok();
}

// The checkpoint must leave an empty log: a reader of WebKit's that holds an old
// snapshot makes it report that frames are left, and it is tried again until the bound.
Result<void> truncate_log(sqlite3* db, std::chrono::milliseconds busy_bound) {
  const auto deadline = std::chrono::steady_clock::now() + busy_bound;
  for (;;) {
    int log_frames = -1, checkpointed = -1;
    const int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log_frames, &checkpointed);
    // A database that is not in write-ahead-log mode reports -1 frames, which also counts as done.
    if (rc == SQLITE_OK && log_frames <= 0) return ok();
    if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) return failure(db, "writing back the log");
    if (std::chrono::steady_clock::now() >= deadline) return failure(db, "writing back the log");
    sqlite3_sleep(20);
  }
}

Result<void> clean(const fs::path& path, const std::vector<std::string>& keys, std::chrono::milliseconds busy_bound) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  // SQLite can hand back a handle even when opening fails, so it gets its owner before rc is
  // looked at.
  Db db(raw);
  if (rc != SQLITE_OK) return failure(db.get(), "opening");
  sqlite3_busy_timeout(db.get(), static_cast<int>(busy_bound.count()));
  // The setting holds for this connection only, so it has to be on before the first delete.
  if (auto r = exec(db.get(), "PRAGMA secure_delete = ON"); !r) return r;
  auto table = has_item_table(db.get());
  if (!table) return make_error(table.error());
  // Without ItemTable the DELETE could not even be prepared. The file is still rebuilt and its log
  // emptied.
  if (*table) {
    if (auto r = delete_keys(db.get(), keys); !r) return r;
  }
  if (auto r = exec(db.get(), "VACUUM"); !r) return r;
  return truncate_log(db.get(), busy_bound);
}

}  // namespace

std::vector<fs::path> local_storage_databases(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  // For a missing `dir` ec is set here, the loop does not start and the list is empty. A later
  // error ends the walk and keeps what was found so far.
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) break;
    if (!fs::is_regular_file(status)) continue;
    if (!is_local_storage_name(it->path().filename().string())) continue;
    if (starts_with_sqlite_header(it->path())) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

Result<void> forget_local_storage_items(const fs::path& dir, const std::vector<std::string>& keys,
                                        std::chrono::milliseconds busy_bound) {
  std::string failures;
  for (const auto& path : local_storage_databases(dir)) {
    if (auto r = clean(path, keys, busy_bound); !r) {
      if (!failures.empty()) failures += "; ";
      failures += path.filename().string() + ": " + r.error();
    }
  }
  if (!failures.empty()) return make_error("local storage not cleaned (" + failures + ")");
  return ok();
}

void make_tree_private(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return;
  ::chmod(dir.c_str(), 0700);
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
  // The walk enters a directory in increment, after the body has set it to 0700, so the owner's
  // missing read or search permission is restored first.
  for (; !ec && it != end; it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(status))
      ::chmod(it->path().c_str(), 0700);
    else if (fs::is_regular_file(status))
      ::chmod(it->path().c_str(), 0600);
  }
}

}  // namespace vexaro
