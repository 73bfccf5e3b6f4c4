// What the program does to keep secrets out of website data and away from the system
// opener: WebKit's local-storage databases forget removed items (values, log and free
// space alike), the keys handed to pages are kept between runs, and the opener's gate
// counts the user's presses.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "auth/auth_state.h"
#include "auth/page_records.h"
#include "framework/opener_gate.h"
#include "support/website_data_files.h"

namespace vexaro {
namespace {

namespace fs = std::filesystem;

constexpr char kKey[] = "oidc.user:https://auth.vexaro.test:desktop";
constexpr char kToken[] = "access-1-secretsecretsecret";

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("vexaro-website-data-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The token as WebKit stores values: UTF-16 (little-endian).
std::string utf16(std::string_view text) {
  std::string out;
  for (char c : text) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

bool holds_token(const fs::path& file) {
  if (!fs::exists(file)) return false;
  const std::string bytes = read_all(file);
  return bytes.find(kToken) != std::string::npos || bytes.find(utf16(kToken)) != std::string::npos;
}

// A connection that acts as WebKit does on an origin's local storage: WAL, its table, and
// the connection left open while the program cleans.
struct WebKitLikeStore {
  sqlite3* db = nullptr;
  explicit WebKitLikeStore(const fs::path& path, bool secure_delete) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    exec("PRAGMA journal_mode=WAL");
    exec(secure_delete ? "PRAGMA secure_delete=ON" : "PRAGMA secure_delete=OFF");
    exec("CREATE TABLE IF NOT EXISTS ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE PRIMARY KEY NOT NULL ON CONFLICT "
         "FAIL, value BLOB NOT NULL ON CONFLICT FAIL)");
  }
  ~WebKitLikeStore() { sqlite3_close(db); }
  void exec(const std::string& sql) { EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
  void set(const std::string& key, const std::string& value) {
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO ItemTable VALUES (?1, ?2)", -1, &s, nullptr), SQLITE_OK);
    const std::string blob = utf16(value);
    sqlite3_bind_text(s, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
  }
  int count(const std::string& key) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM ItemTable WHERE key = ?1", -1, &s, nullptr), SQLITE_OK);
    sqlite3_bind_text(s, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(s), SQLITE_ROW);
    const int n = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    return n;
  }
};

// The record and its older versions (as refreshes rewrite it), beside an item of the page's own.
void fill(WebKitLikeStore& store) {
  // A record long enough for overflow pages.
  const std::string padding(6000, 'p');
  for (int i = 0; i < 3; ++i) store.set(kKey, std::string("{\"access_token\":\"") + kToken + "\",\"n\":" +
                                                  std::to_string(i) + ",\"pad\":\"" + padding + "\"}");
  store.set("editor.lastScene", "scene-42");
}

TEST(LocalStorageCleaning, TheRemovedItemLeavesNoByteInTheDatabaseOrItsLogAndOtherItemsStay) {
  struct Case {
    const char* name;
    bool writer_secure_delete;
    bool writer_removes_first;  // WebKit removed the item itself before the cleaning
  };
  for (const Case& c : {Case{"item still there", true, false}, Case{"removed by WebKit", true, true},
                        Case{"removed without secure deletion", false, true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path db = dir.path / "localstorage" / "http_localhost_8080.localstorage";
    fs::create_directories(db.parent_path());
    WebKitLikeStore store(db, c.writer_secure_delete);
    fill(store);
    if (c.writer_removes_first) store.exec(std::string("DELETE FROM ItemTable WHERE key = '") + kKey + "'");
    ASSERT_TRUE(holds_token(db) || holds_token(fs::path(db.string() + "-wal")));

    auto cleaned = forget_local_storage_items(dir.path, {kKey}, std::chrono::milliseconds(1000));
    ASSERT_TRUE(cleaned) << cleaned.error();
    EXPECT_FALSE(holds_token(db));
    EXPECT_FALSE(holds_token(fs::path(db.string() + "-wal")));
    // WebKit's open connection goes on reading and writing.
    EXPECT_EQ(store.count(kKey), 0);
    EXPECT_EQ(store.count("editor.lastScene"), 1);
    store.set("editor.other", "x");
    EXPECT_EQ(store.count("editor.other"), 1);
  }
}

TEST(LocalStorageCleaning, FindsOnlyLocalStorageDatabases) {
  TempDir dir;
  fs::create_directories(dir.path / "localstorage");
  fs::create_directories(dir.path / "storage" / "a" / "b" / "LocalStorage");
  { WebKitLikeStore a(dir.path / "localstorage" / "https_vexaro.test_0.localstorage", true); }
  { WebKitLikeStore b(dir.path / "storage" / "a" / "b" / "LocalStorage" / "localstorage.sqlite3", true); }
  std::ofstream(dir.path / "localstorage" / "not-sqlite.localstorage") << "plain text, not a database";
  { WebKitLikeStore other(dir.path / "cookies.sqlite", true); }
  fs::create_symlink(dir.path / "localstorage" / "https_vexaro.test_0.localstorage",
                     dir.path / "localstorage" / "link.localstorage");
  const auto found = local_storage_databases(dir.path);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].filename(), "https_vexaro.test_0.localstorage");
  EXPECT_EQ(found[1].filename(), "localstorage.sqlite3");
  EXPECT_TRUE(forget_local_storage_items(dir.path, {kKey}, std::chrono::milliseconds(500)));
  EXPECT_TRUE(forget_local_storage_items(dir.path / "missing", {kKey}, std::chrono::milliseconds(500)));
}

TEST(WebsiteDataModes, TheTreeBecomesTheUsersAlone) {
  TempDir dir;
  fs::create_directories(dir.path / "webview" / "localstorage");
  std::ofstream(dir.path / "webview" / "localstorage" / "a.localstorage") << "x";
  ::chmod((dir.path / "webview" / "localstorage").c_str(), 0755);
  ::chmod((dir.path / "webview" / "localstorage" / "a.localstorage").c_str(), 0644);
  make_tree_private(dir.path / "webview");
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(dir.path / "webview"), fs::perms::owner_all);
  EXPECT_EQ(mode(dir.path / "webview" / "localstorage"), fs::perms::owner_all);
  EXPECT_EQ(mode(dir.path / "webview" / "localstorage" / "a.localstorage"),
            fs::perms::owner_read | fs::perms::owner_write);
  make_tree_private(dir.path / "missing");  // nothing to do
}

TEST(PageRecords, KeysAreKeptBetweenRunsAndBadContentReadsAsNone) {
  EXPECT_EQ(auth::parse_page_records(auth::write_page_records({kKey, "oidc.user:b:c"})),
            (std::set<std::string>{kKey, "oidc.user:b:c"}));
  for (const char* bad : {"", "[]", "{\"keys\":7}", "{\"keys\":[[\"deep\"]]}", "not json"})
    EXPECT_TRUE(auth::parse_page_records(bad).empty()) << bad;
  EXPECT_EQ(auth::parse_page_records("{\"keys\":[\"a\",1,\"b\"]}"), (std::set<std::string>{"a", "b"}));
  // Of a member given twice the later stands, as in files written before.
  EXPECT_EQ(auth::parse_page_records("{\"keys\":[\"a\"],\"keys\":[\"b\"]}"), (std::set<std::string>{"b"}));
  // The file's text: compact, keys in order, invalid UTF-8 replaced, one line end.
  EXPECT_EQ(auth::write_page_records({}), "{\"keys\":[]}\n");
  EXPECT_EQ(auth::write_page_records({"b\"", "a\xff"}), "{\"keys\":[\"a\xef\xbf\xbd\",\"b\\\"\"]}\n");

  TempDir dir;
  {
    auth::PageRecords records(dir.path / "page-records.json", dir.path / "webview");
    records.remember(kKey);
    records.remember(kKey);
  }
  auth::PageRecords later(dir.path / "page-records.json", dir.path / "webview");
  EXPECT_EQ(later.keys(), std::vector<std::string>{kKey});
  later.forget({kKey});
  EXPECT_TRUE(later.keys().empty());
}

// The cleaning at the end of a run signed out: the record goes from the files, the page's
// own item stays, and the key is forgotten only once WebKit's processes have ended (else
// the next run cleans again). A run that ends with a stored session waiting cleans nothing.
TEST(PageRecords, TheCleaningAfterWebKitForgetsTheKeyOnlyOnceItsProcessesEnded) {
  TempDir dir;
  const fs::path storage = dir.path / "webview" / "localstorage";
  fs::create_directories(storage);
  {
    WebKitLikeStore store(storage / "http_localhost_0.localstorage", false);
    fill(store);
  }
  auto records = std::make_shared<auth::PageRecords>(dir.path / "page-records.json", dir.path / "webview");
  records->remember(kKey);

  auth::AuthState waiting;
  waiting.set_pending_restore("refresh-1");
  EXPECT_FALSE(auth::cleaning_after_web_processes(records, waiting));

  auth::AuthState signed_out;
  const auto cleaning = auth::cleaning_after_web_processes(records, signed_out);
  ASSERT_TRUE(cleaning);
  cleaning(false);
  EXPECT_FALSE(holds_token(storage / "http_localhost_0.localstorage"));
  EXPECT_EQ(records->keys(), std::vector<std::string>{kKey});
  cleaning(true);
  EXPECT_TRUE(records->keys().empty());
  WebKitLikeStore after(storage / "http_localhost_0.localstorage", false);
  EXPECT_EQ(after.count("editor.lastScene"), 1);
}

// Presses and reports in order, then requests: which are handed over.
TEST(OpenerGate, OnePressHandsOverOneUrlAndOnlyFromTheTopDocument) {
  struct Step {
    enum { Press, Top, Frame, Claim } kind;
    const char* label;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<bool> honoured;  // one per claim: claimed and honoured
  };
  using S = Step;
  const std::vector<Case> cases = {
      {"a press in the top document, five requests", {{S::Press, "main"}, {S::Top, "main"}, {S::Claim, "main"},
        {S::Claim, "main"}, {S::Claim, "main"}, {S::Claim, "main"}, {S::Claim, "main"}},
       {true, false, false, false, false}},
      {"a press in a frame", {{S::Press, "tab-1"}, {S::Frame, "tab-1"}, {S::Claim, "tab-1"}}, {false}},
      {"pressed in the top document, released in a frame",
       {{S::Press, "main"}, {S::Top, "main"}, {S::Frame, "main"}, {S::Claim, "main"}}, {false}},
      {"a press no document reported", {{S::Press, "tab-1"}, {S::Claim, "tab-1"}}, {false}},
      {"no press at all", {{S::Claim, "main"}}, {false}},
      {"a request of another webview", {{S::Press, "main"}, {S::Top, "main"}, {S::Claim, "tab-2"}}, {false}},
      {"a report of another webview", {{S::Press, "main"}, {S::Top, "tab-2"}, {S::Claim, "main"}}, {false}},
      {"each press its own URL", {{S::Press, "main"}, {S::Top, "main"}, {S::Claim, "main"}, {S::Press, "main"},
        {S::Top, "main"}, {S::Claim, "main"}},
       {true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fw::OpenerGate gate;
    std::vector<std::optional<fw::OpenerGate::Turn>> claims;
    for (const auto& step : c.steps) {
      switch (step.kind) {
        case Step::Press: gate.press(step.label); break;
        case Step::Top: gate.reached(step.label, true); break;
        case Step::Frame: gate.reached(step.label, false); break;
        case Step::Claim: claims.push_back(gate.claim(step.label)); break;
      }
    }
    std::vector<bool> honoured;
    for (const auto& claim : claims) honoured.push_back(claim && gate.honoured(*claim));
    EXPECT_EQ(honoured, c.honoured);
  }
}

TEST(OpenerGate, AFrameReportArrivingAfterTheClaimStillRefusesIt) {
  fw::OpenerGate gate;
  gate.press("main");
  gate.reached("main", true);
  const auto turn = gate.claim("main");
  ASSERT_TRUE(turn);
  gate.reached("main", false);
  EXPECT_FALSE(gate.honoured(*turn));
}

}  // namespace
}  // namespace vexaro
