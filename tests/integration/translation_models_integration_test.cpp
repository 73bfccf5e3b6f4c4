// Translation models against a loopback HTTPS model store whose certificate comes from a
// test authority made for the run: the list's freshness and its fallbacks, every download
// failure, the size limits, one download for two requests, and a read-only cache.
#include <gtest/gtest.h>
#include <httplib.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "fakes/gzip.h"
#include "fakes/app_fixture.h"
#include "integration/fake_authority.h"
#include "translation_models/translation_models.h"

namespace vexaro::translation_models {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Both host names are led to the loopback store by the connect_to entries in make_service, and
// both must stand in the certificate made in SetUpTestSuite, since the service speaks TLS to them
// by name.
constexpr const char* kHost = "models.vexaro.test";
constexpr const char* kOtherHost = "elsewhere.vexaro.test";
constexpr const char* kBucket = "bkt";
// Holds no host: set_body() and write helpers put kHost before it, while count(), hold() and
// redirect() take host and path already joined.
const std::string kListPath = "/bkt/db/models.json";
const std::string kBase = "https://models.vexaro.test/bkt/models";

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

using testing::gzip;

// Lower case, the form publish() writes into the list; the upper-case digest case below starts
// from this text.
std::string hex_sha256(const Bytes& data) { return to_hex_lower(sha256(data)); }

// The store: each path answers with a status and a body, or redirects; requests are counted
// by path, and a path can be held back until the test lets it go.
class FakeStore {
 public:
  // The body is shared, so the copy that answer() takes under the lock costs a pointer and not up
  // to 64 MiB of text, and it stays alive if clear() drops the entry meanwhile.
  struct Answer {
    int status = 200;
    std::shared_ptr<const std::string> body = std::make_shared<std::string>();
    std::string location;  // a redirect target
  };

  // Binding comes before the thread so that port() is known at once, on a free port the system
  // picks. The wait for is_running() lets a request made right after construction find a listening
  // server.
  explicit FakeStore(const testing::TlsFiles& tls) : server_(tls.cert_file.c_str(), tls.key_file.c_str()) {
    // One route catches all GET paths. What to answer is looked up in answer() at request time, so
    // tests can change answers while the server runs.
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // release() must come first: a handler still held in answer() would wait for ever, the server
  // waits for its handlers when it stops, and join() would then not return.
  ~FakeStore() {
    release();
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }

  // The key is the host without a port, followed by the path, as in
  // "models.vexaro.test/bkt/db/models.json". answer() builds its key the same way, so any other
  // form would end as a 404.
  void set(const std::string& host_and_path, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[host_and_path] = std::move(answer);
  }
  void set_body(const std::string& path, std::string body, int status = 200) {
    set(std::string(kHost) + path, Answer{status, std::make_shared<std::string>(std::move(body)), {}});
  }
  // The location may be a full address or a path on the same host; it goes out as the Location
  // header as it stands.
  void redirect(const std::string& from_host_and_path, const std::string& location, int status = 302) {
    set(from_host_and_path, Answer{status, std::make_shared<std::string>(), location});
  }
  // Starts the counts at zero again for the next case. A hold is left in place, so a test that
  // calls hold() also has to call release().
  void clear() {
    std::lock_guard lock(mutex_);
    answers_.clear();
    counts_.clear();
  }
  // Looking up a path that was not requested adds a zero entry, which is why even this read takes
  // the lock.
  int count(const std::string& host_and_path) {
    std::lock_guard lock(mutex_);
    return counts_[host_and_path];
  }

  // Requests for `path` wait until release(); arrived() tells when one is waiting.
  void hold(const std::string& host_and_path) {
    // There is room for one held path; a second call replaces the first.
    std::lock_guard lock(mutex_);
    held_ = host_and_path;
    open_ = false;
  }
  // Gives false when the time runs out. waiting_ changes under the same mutex, so a request that
  // arrived before this call is noticed too.
  bool wait_arrived(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return waiting_ > 0; });
  }
  // open_ stays true until the next hold(), so requests that come later pass straight through. The
  // notice is sent after the lock is dropped, so the woken handler can take it at once.
  void release() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  // Runs on the server's own threads, several at a time. The lock covers the shared state, and the
  // response is filled in from a copy after it is released.
  void answer(const httplib::Request& req, httplib::Response& res) {
    std::string host = req.get_header_value("Host");
    // Cuts off a port if there is one: "models.vexaro.test:443" becomes "models.vexaro.test".
    // Without a colon, find() gives npos and substr() keeps the whole name.
    host = host.substr(0, host.find(':'));
    const std::string key = host + req.path;
    Answer a;
    {
      std::unique_lock lock(mutex_);
      // Counted before the hold and before the lookup, so held requests and those that end in 404
      // are in the count as well.
      ++counts_[key];
      // cv_ serves both directions: it tells wait_arrived() that a request is here, and later
      // tells the request that it may go on. Waiting gives up the mutex, so requests for other
      // paths are answered in the meantime.
      if (key == held_ && !open_) {
        ++waiting_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return open_; });
        --waiting_;
      }
      // Looked up after the hold, so an answer that was set while the request waited is the one
      // that is sent.
      auto it = answers_.find(key);
      if (it == answers_.end()) {
        res.status = 404;
        res.set_content("no such file", "text/plain");
        return;
      }
      a = it->second;
    }
    res.status = a.status;
    if (!a.location.empty()) res.set_header("Location", a.location);
    res.set_content(a.body->data(), a.body->size(), "application/octet-stream");
  }

  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  // Guards the two maps, held_, open_ and waiting_, which the test's thread and the server's
  // handlers share.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> counts_;
  std::string held_;
  bool open_ = true;
  int waiting_ = 0;
};

// Takes away, for the calling thread only, the capabilities that let root write where
// file permissions say no; elsewhere file permissions apply anyway.
class WithoutFileOverrides {
 public:
  // With these capabilities root could write into a read-only directory, and a test of one would
  // prove nothing. For another user, or when a system call fails, active_ stays false and the
  // destructor has nothing to restore.
  WithoutFileOverrides() {
    if (::geteuid() != 0) return;
    active_ = ::syscall(SYS_capget, &header_, saved_) == 0;
    if (!active_) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    // The set is split into words of 32 bits: cap / 32 picks the word and cap % 32 the bit.
    // CAP_DAC_OVERRIDE is 1, so bit 1 of word 0 is cleared. The permitted set is left alone, which
    // is what lets the destructor raise the capabilities again.
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) reduced[cap / 32].effective &= ~(1u << (cap % 32));
    active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  // Has to run on the thread that made the object, since the raw system call changes the calling
  // thread and no other.
  ~WithoutFileOverrides() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }

 private:
  // Version 3 of this interface takes two data elements, hence the arrays of two; the 0 stands for
  // the calling thread.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

// The authority and the store are made once for the suite, while the cache directory, the clock
// and the service are new for each test. A test sets the store's answers, asks service_, then
// looks at the result, the files under cache() and the store's request counts.
class ModelStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new testing::TestPki();
    // The certificate names both hosts, so a redirect to the other one passes TLS and is judged by
    // the service's own rules.
    store_ = new FakeStore(pki_->server("store", std::string("DNS:") + kHost + ",DNS:" + kOtherHost));
  }
  static void TearDownTestSuite() {
    delete store_;
    delete pki_;
  }

  // The store outlives the tests, so answers and counts of the previous one are cleared here
  // before the service is made.
  ModelStoreTest() : scratch_("vexaro-tm-store") {
    store_->clear();
    service_ = make_service(store_->port());
  }

  // The port is a parameter so that a test can point the same two hosts at a port where no store
  // listens, as make_service(1) does.
  std::unique_ptr<TranslationModels> make_service(int port) {
    ServiceSettings settings;
    settings.store = StoreLocation{kHost, kBucket};
    settings.http.ca_file = pki_->ca_file();
    settings.http.connect_to = {std::string(kHost) + ":443:127.0.0.1:" + std::to_string(port),
                                std::string(kOtherHost) + ":443:127.0.0.1:" + std::to_string(port)};
    settings.cache_root = [root = scratch_.path()] { return std::optional<std::filesystem::path>(root); };
    // Reads the fixture's now_ through `this`, so the service must not outlive the fixture.
    settings.now = [this] { return now_; };
    return std::make_unique<TranslationModels>(std::move(settings));
  }

  // Below this directory lie registry.json, the list, and files/<pair>/<part>, the unpacked
  // models, for example files/en-de/model.
  std::filesystem::path cache() const { return scratch_.path() / "translation-models"; }
  std::filesystem::path cached_file(const std::string& pair, const std::string& part) const {
    return cache() / "files" / pair / part;
  }

  // A list with one record per pair: {pair: {part: {path, hash}}}.
  static std::string list_json(const json& pairs, const std::string& base = kBase) {
    json models = json::object();
    // The outer braces are the array's elements and the next ones its single record, which
    // nlohmann json turns into an object because it consists of key and value pairs.
    for (const auto& [pair, files] : pairs.items()) models[pair] = json::array({{{"releaseStatus", "Release"}, {"files", files}}});
    return json{{"baseUrl", base}, {"models", models}}.dump();
  }

  // Publishes a model file under /bkt/models/<pair>/<part>.gz with its digest in the list.
  json publish(const std::string& pair, const std::string& part, const Bytes& data, std::optional<std::string> hash = {}) {
    // Relative to the list's baseUrl. For en-de and model the list gets "en-de/model.gz" and the
    // store answers at "/bkt/models/en-de/model.gz". The file is not listed yet: the caller puts
    // the returned record into list_json().
    const std::string path = pair + "/" + part + ".gz";
    const Bytes packed = gzip(data);
    store_->set_body("/bkt/models/" + path, std::string(packed.begin(), packed.end()));
    json asset = {{"path", path}};
    // The digest is of the unpacked data, not of the gzip file. A given hash replaces it even when
    // it is the empty string, which differs from giving none.
    asset["uncompressedHash"] = hash ? json(*hash) : json(hex_sha256(data));
    return asset;
  }

  // A negative age puts the modification time in the future. The temporary stream is closed at the
  // end of its statement, before the time is set; a later flush would overwrite that time.
  void write_cached_list(const std::string& text, std::chrono::seconds age) {
    std::filesystem::create_directories(cache());
    std::ofstream(cache() / "registry.json", std::ios::binary) << text;
    std::filesystem::last_write_time(cache() / "registry.json", now_ - age);
  }

  static testing::TestPki* pki_;
  static FakeStore* store_;
  testing::ScratchDir scratch_;
  // Taken once per test, so ages are exact: however long a case runs, a list 86,399 seconds old
  // does not drift past the limit.
  std::filesystem::file_time_type now_ = std::filesystem::file_time_type::clock::now();
  // Declared last and so destroyed first, while now_ and the scratch directory it works with still
  // exist.
  std::unique_ptr<TranslationModels> service_;
};

testing::TestPki* ModelStoreTest::pki_ = nullptr;
FakeStore* ModelStoreTest::store_ = nullptr;

// At 86,399 seconds the cached list answers without a request; at 86,400 it is downloaded again,
// and so is one dated in the future. The two lists name different pairs, so the answer shows which
// of them was read.
TEST_F(ModelStoreTest, TheListIsFreshForADayAndStoredAsSent) {
  const std::string cached = list_json({{"en-de", {{"model", {{"path", "en-de/model.gz"}}}}}});
  // The space in front and the line break at the end would be lost if the list were parsed and
  // written out again, so the comparison below notices that.
  const std::string served = " " + list_json({{"en-fr", {{"vocab", {{"path", "en-fr/vocab.gz"}}}}}}) + "\n";
  store_->set_body(kListPath, served);

  struct Case {
    const char* name;
    std::chrono::seconds age;
    bool downloads;
  } cases[] = {
      {"one second short of a day", 86'399s, false},
      {"exactly a day", 86'400s, true},
      {"a modification time in the future", -1s, true},
  };
  for (const auto& c : cases) {
    // Written anew for each case, because a case that downloads replaces the file.
    write_cached_list(cached, c.age);
    store_->clear();
    store_->set_body(kListPath, served);
    auto parts = service_->translation_model_parts("en", "de");
    EXPECT_EQ(store_->count(kHost + kListPath), c.downloads ? 1 : 0) << c.name;
    if (c.downloads) {
      EXPECT_EQ(parts.error(), "No translation model for en \u2192 de") << c.name;
      std::ifstream in(cache() / "registry.json", std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), served) << "kept byte for byte";
      EXPECT_EQ(*service_->translation_model_parts("en", "fr"), std::vector<std::string>{"vocab"});
    } else {
      EXPECT_EQ(*parts, std::vector<std::string>{"model"}) << c.name;
    }
  }
}

// The first half has no cached list to start from, so each failure reaches the caller as text. The
// second half has one, which hides the failures until it is removed.
TEST_F(ModelStoreTest, TheListsFailuresAndTheCacheOfAnyAge) {
  const std::string week_old = list_json({{"en-de", {{"model", {{"path", "en-de/model.gz"}}}}}});
  const std::string failed = "Could not download the translation model list";

  store_->set_body(kListPath, "no list here", 404);
  EXPECT_EQ(service_->translation_model_parts("en", "de").error(), failed + " (404 Not Found)");
  // 599 has no standard reason phrase, so the message must cope with a status that has no name.
  store_->set_body(kListPath, "", 599);
  EXPECT_EQ(service_->translation_model_parts("en", "de").error(), failed + " (599 <unknown status code>)");
  store_->set_body(kListPath, "<html>not a list</html>");
  EXPECT_EQ(service_->translation_model_parts("en", "de").error(),
            "Could not read the translation model list: parse error at line 1, column 1: syntax error while parsing "
            "value - invalid literal; last read: '<'");
  EXPECT_FALSE(std::filesystem::exists(cache() / "registry.json")) << "a bad list is never kept";
  // A pair that is listed without files gets another message than a pair that is not listed, such
  // as en to en.
  store_->set_body(kListPath, list_json({{"en-de", json::object()}}));
  EXPECT_EQ(service_->translation_model_parts("en", "de").error(), "No translation model files for en \u2192 de");
  EXPECT_EQ(service_->translation_model_parts("en", "en").error(), "No translation model for en \u2192 en");

  // A bad answer falls back to a list of any age, and leaves it as it was.
  write_cached_list(week_old, 7 * 86'400s);
  // This parses as JSON and comes with status 200, but baseUrl is a number and there are no
  // models, so it does not pass as a list.
  store_->set_body(kListPath, "{\"baseUrl\": 1}");
  EXPECT_EQ(*service_->translation_model_parts("en", "de"), std::vector<std::string>{"model"});
  std::ifstream in(cache() / "registry.json", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), week_old);

  // An unreachable store: the old list answers; without it, the client's error is told.
  auto offline = make_service(1);
  // The cached list is still a week old, so a download is tried first; nothing is expected to
  // listen on port 1, and the old list then answers.
  EXPECT_EQ(*offline->translation_model_parts("en", "de"), std::vector<std::string>{"model"});
  std::filesystem::remove(cache() / "registry.json");
  const auto error = offline->translation_model_parts("en", "de").error();
  // rfind() with position 0 tests for a prefix. What follows is the client's wording, of which
  // just the address is checked.
  EXPECT_EQ(error.rfind(failed + ": ", 0), 0u) << error;
  EXPECT_NE(error.find("127.0.0.1"), std::string::npos) << "the client's own text follows: " << error;
}

// The loop puts the files that a case's setup returns into the list, asks for the model of en-de,
// and compares the data or the error. On success the unpacked file must be in the cache; on
// failure there must be none.
TEST_F(ModelStoreTest, DownloadsTheirChecksAndTheirMessages) {
  const Bytes data = bytes_of("model bytes for en-de");
  const std::string digest = hex_sha256(data);
  const std::string failed = "Could not download the translation model";
  const std::string packed_text = text_of(gzip(data));
  const std::string model_path = "/bkt/models/en-de/model.gz";

  // setup is a function because it must run inside the loop, after the store has been cleared of
  // the previous case's answers.
  struct Case {
    const char* name;
    std::function<json()> setup;  // publishes and returns the files of en-de
    std::string outcome;           // "ok", or the error text (a prefix when it ends in ": ")
  } cases[] = {
      {"a verified file", [&] { return json{{"model", publish("en-de", "model", data)}}; }, "ok"},
      {"an upper-case digest", [&] { return json{{"model", publish("en-de", "model", data, [&] {
                                                   std::string up = digest;
                                                   for (char& ch : up) ch = static_cast<char>(std::toupper(ch));
                                                   return up;
                                                 }())}}; },
       "ok"},
      {"no digest: accepted unverified", [&] {
         // Takes the key out of the record altogether. A missing digest is accepted, while the
         // empty one in the next case fails the checksum.
         auto a = publish("en-de", "model", data);
         a.erase("uncompressedHash");
         return json{{"model", a}};
       }, "ok"},
      {"an empty digest", [&] { return json{{"model", publish("en-de", "model", data, "")}}; },
       "The translation model for en \u2192 de failed its checksum"},
      {"a wrong digest", [&] { return json{{"model", publish("en-de", "model", data, std::string(64, '0'))}}; },
       "The translation model for en \u2192 de failed its checksum"},
      {"the part is not listed", [&] { return json{{"vocab", publish("en-de", "vocab", data)}}; },
       "No translation model file 'model' for en \u2192 de"},
      {"not found", [&] { return json{{"model", {{"path", "en-de/missing.gz"}}}}; }, failed + " (404 Not Found)"},
      {"a body of one byte", [&] { store_->set_body(model_path, "\x1f"); return json{{"model", {{"path", "en-de/model.gz"}}}}; },
       "The translation model download was not a gzip file"},
      {"not gzip", [&] { store_->set_body(model_path, "PK\x03\x04 zip"); return json{{"model", {{"path", "en-de/model.gz"}}}}; },
       "The translation model download was not a gzip file"},
      {"corrupt gzip", [&] {
         // A gzip file ends with four bytes of CRC-32 and four of length, so size() - 8 is the
         // first byte of the checksum. The data still unpacks, and the flipped bit shows up in the
         // final check.
         std::string bad = packed_text;
         bad[bad.size() - 8] ^= 1;
         store_->set_body(model_path, bad);
         return json{{"model", {{"path", "en-de/model.gz"}}}};
       }, "Could not decompress the translation model: incorrect data check"},
      {"a redirect to another host", [&] {
         publish("en-de", "model", data);
         store_->redirect(kHost + model_path, std::string("https://") + kOtherHost + model_path);
         // The other host answers 200 with a good file, so the refusal can come from nothing but
         // the address where the download ended.
         store_->set(kOtherHost + model_path, FakeStore::Answer{200, std::make_shared<std::string>(packed_text), {}});
         return json{{"model", {{"path", "en-de/model.gz"}}}};
       }, "The translation model download left the model bucket"},
      {"a redirect outside the models", [&] {
         // Stays on the right host and in the right bucket but leaves /bkt/models. The target
         // exists, since the loop serves the list there.
         store_->redirect(kHost + model_path, "/bkt/db/models.json");
         return json{{"model", {{"path", "en-de/model.gz"}}}};
       }, "The translation model download left the model bucket"},
      {"a chain through another host back to the store", [&] {
         // The other host is just a stop on the way here: the last address, /bkt/models/final.gz
         // on the store, is what counts, so the download is accepted.
         store_->redirect(kHost + model_path, std::string("https://") + kOtherHost + "/hop");
         store_->redirect(std::string(kOtherHost) + "/hop", std::string("https://") + kHost + "/bkt/models/final.gz", 307);
         store_->set_body("/bkt/models/final.gz", packed_text);
         return json{{"model", {{"path", "en-de/model.gz"}, {"uncompressedHash", digest}}}};
       }, "ok"},
      {"a fourth redirect", [&] {
         // r0 leads to r1, r2, r3 and r4, four redirects where three are allowed. r4 holds a good
         // file, so the count alone makes this fail.
         for (int i = 0; i < 4; ++i) store_->redirect(std::string(kHost) + "/bkt/models/r" + std::to_string(i), "/bkt/models/r" + std::to_string(i + 1));
         store_->set_body("/bkt/models/r4", packed_text);
         return json{{"model", {{"path", "r0"}}}};
       }, failed + ": Maximum (3) redirects followed"},
      {"a redirect to http", [&] {
         store_->redirect(kHost + model_path, std::string("http://") + kHost + model_path);
         return json{{"model", {{"path", "en-de/model.gz"}}}};
       }, failed + ": "},
      {"a path that climbs out", [&] {
         // The store does have a good file, but the listed path would climb from /bkt/models to
         // /x, and it is refused as listed.
         publish("en-de", "model", data);
         return json{{"model", {{"path", "../../x"}}}};
       }, kRefusedModelFile},
  };
  for (const auto& c : cases) {
    store_->clear();
    // The cache goes too; otherwise a model stored by an earlier successful case would be served
    // without any download.
    std::filesystem::remove_all(cache());
    store_->set_body(kListPath, list_json({{"en-de", c.setup()}}));
    auto result = service_->translation_model("en", "de", "model");
    if (c.outcome == "ok") {
      ASSERT_TRUE(result) << c.name << ": " << result.error();
      EXPECT_EQ(*result, data) << c.name;
      std::ifstream in(cached_file("en-de", "model"), std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text_of(data)) << c.name;
      EXPECT_FALSE(std::filesystem::exists(cached_file("en-de", "model.partial"))) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      if (c.outcome.ends_with(": "))
        EXPECT_EQ(result.error().rfind(c.outcome, 0), 0u) << c.name << ": " << result.error();
      else
        EXPECT_EQ(result.error(), c.outcome) << c.name;
      EXPECT_FALSE(std::filesystem::exists(cached_file("en-de", "model"))) << c.name << ": nothing is stored";
    }
  }

  // A list on plain http is refused before any request for the file.
  store_->clear();
  std::filesystem::remove_all(cache());
  publish("en-de", "model", data);
  store_->set_body(kListPath, list_json({{"en-de", {{"model", {{"path", "en-de/model.gz"}}}}}},
                                        "http://models.vexaro.test/bkt/models"));
  EXPECT_EQ(service_->translation_model("en", "de", "model").error(), kRefusedModelFile);
  // publish() did put the file into the store, so a count of zero shows that the refusal came
  // before a request and not from a failed one.
  EXPECT_EQ(store_->count(kHost + model_path), 0);
}

TEST_F(ModelStoreTest, TheCacheServesWhatItHoldsAndRefillsAnEmptyFile) {
  const Bytes data = bytes_of("fresh model");
  store_->set_body(kListPath, list_json({{"en-de", {{"model", publish("en-de", "model", data)}}}}));
  // The name x is a filler: parent_path() drops it and leaves the pair's directory, files/en-de.
  std::filesystem::create_directories(cached_file("en-de", "x").parent_path());

  // Stale against the list's digest, and still served: the cache is not verified again.
  std::ofstream(cached_file("en-de", "model"), std::ios::binary) << "old";
  EXPECT_EQ(*service_->translation_model("en", "de", "model"), bytes_of("old"));
  // A cached file answers before the list is consulted, so not even the list is requested.
  EXPECT_EQ(store_->count(kHost + kListPath), 0);

  // Emptied from outside: downloaded again and replaced.
  std::ofstream(cached_file("en-de", "model"), std::ios::binary).flush();
  // Opening the stream cut the file to zero bytes. An empty file counts as missing, so both the
  // list and the model are fetched now.
  EXPECT_EQ(*service_->translation_model("en", "de", "model"), data);
  std::ifstream in(cached_file("en-de", "model"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text_of(data));
}

// Both limits are inclusive: the exact size passes and one byte more fails. The bodies of a single
// repeated letter shrink far below 64 MiB, so those cases test the unpacked size alone.
TEST_F(ModelStoreTest, SizeLimitsAreExact) {
  const Bytes small = bytes_of("small model");
  const Bytes packed = gzip(small);
  // Bytes after the gzip member are ignored, so padding makes a valid body of any size.
  auto padded = [&](std::size_t size) {
    // resize() would cut the gzip data if the size were smaller than it; the sizes used here are
    // far larger.
    std::string body(packed.begin(), packed.end());
    body.resize(size, 'p');
    return body;
  };
  const std::string too_large = kTooLarge;
  struct Case {
    const char* name;
    std::function<std::string()> body;
    // The digest of the unpacked data. The last case leaves it empty, which would fail the
    // checksum, so its outcome shows that the size is checked first.
    std::string hash;
    std::string outcome;
  } cases[] = {
      {"64 MiB compressed", [&] { return padded(MAX_MODEL_DOWNLOAD_BYTES); }, hex_sha256(small), "ok"},
      {"64 MiB and a byte", [&] { return padded(MAX_MODEL_DOWNLOAD_BYTES + 1); }, hex_sha256(small), too_large},
      {"96 MiB decompressed", [&] { return text_of(gzip(Bytes(MAX_MODEL_BYTES, 'm'))); },
       hex_sha256(Bytes(MAX_MODEL_BYTES, 'm')), "ok"},
      {"96 MiB and a byte", [&] { return text_of(gzip(Bytes(MAX_MODEL_BYTES + 1, 'm'))); }, "", too_large},
  };
  for (const auto& c : cases) {
    store_->clear();
    std::filesystem::remove_all(cache());
    store_->set_body("/bkt/models/big.gz", c.body());
    store_->set_body(kListPath, list_json({{"en-de", {{"model", {{"path", "big.gz"}, {"uncompressedHash", c.hash}}}}}}));
    auto result = service_->translation_model("en", "de", "model");
    if (c.outcome == "ok") {
      ASSERT_TRUE(result) << c.name << ": " << result.error();
      EXPECT_EQ(hex_sha256(*result), c.hash) << c.name;
      EXPECT_EQ(std::filesystem::file_size(cached_file("en-de", "model")), result->size()) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.outcome) << c.name;
      EXPECT_FALSE(std::filesystem::exists(cached_file("en-de", "model"))) << c.name;
    }
  }
}

// The store holds back the model's download while a second request for the model and one for the
// vocabulary are made. The vocabulary must arrive meanwhile, and the second request must share the
// first one's download.
TEST_F(ModelStoreTest, OneDownloadForTwoRequestsWhileOtherFilesGoAhead) {
  const Bytes model = bytes_of("the model");
  const Bytes vocab = bytes_of("the vocabulary");
  store_->set_body(kListPath, list_json({{"en-de", {{"model", publish("en-de", "model", model)},
                                                     {"vocab", publish("en-de", "vocab", vocab)}}}}));
  const std::string held = std::string(kHost) + "/bkt/models/en-de/model.gz";
  store_->hold(held);

  auto first = std::async(std::launch::async, [&] { return service_->translation_model("en", "de", "model"); });
  // Without this wait the second request might start first, and the test would not know that a
  // download is under way.
  ASSERT_TRUE(store_->wait_arrived(20s)) << "the first request reached the store";
  auto second = std::async(std::launch::async, [&] { return service_->translation_model("en", "de", "model"); });
  // Another file of the same pair is not held up by the download in progress.
  auto other = service_->translation_model("en", "de", "vocab");
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(*other, vocab);
  // A wait of 100 ms shows just that the second request has not finished; the count at the end
  // shows that it made no download of its own.
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout) << "the second waits for the first";

  store_->release();
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(*a, model);
  EXPECT_EQ(*b, model);
  EXPECT_EQ(store_->count(held), 1) << "one download served both";
}

// Many requests at once on a cold cache, three for each of four files: the list and each
// file are fetched and stored while the others go on, each file is downloaded once,
// and no temporary file is left behind.
TEST_F(ModelStoreTest, ManyRequestsForSeveralFilesAtOnce) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"en-de", "model"}, {"en-de", "vocab"}, {"de-en", "model"}, {"de-en", "lexicalShortlist"}};
  json pairs = json::object();
  std::map<std::string, Bytes> data;
  for (const auto& [pair, part] : files) {
    // The text names its pair and part, so a file stored or returned under the wrong name is
    // noticed.
    data[pair + "/" + part] = bytes_of("contents of " + pair + " " + part);
    pairs[pair][part] = publish(pair, part, data[pair + "/" + part]);
  }
  store_->set_body(kListPath, list_json(pairs));

  std::vector<std::future<Result<Bytes>>> requests;
  for (int round = 0; round < 3; ++round)
    for (const auto& [pair, part] : files)
      requests.push_back(std::async(std::launch::async, [this, pair = pair, part = part] {
        // "en-de" splits into "en" at position 0 and "de" at position 3, which holds for codes of
        // two letters.
        return service_->translation_model(pair.substr(0, 2), pair.substr(3, 2), part);
      }));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // The requests were added round by round, so the remainder finds the file again: request 6
    // belongs to files[2], the model of de-en.
    const auto& [pair, part] = files[i % files.size()];
    auto result = requests[i].get();
    ASSERT_TRUE(result) << pair << " " << part << ": " << result.error();
    EXPECT_EQ(*result, data[pair + "/" + part]) << pair << " " << part;
  }
  for (const auto& [pair, part] : files) {
    EXPECT_EQ(store_->count(std::string(kHost) + "/bkt/models/" + pair + "/" + part + ".gz"), 1) << pair << " " << part;
    std::ifstream in(cached_file(pair, part), std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), data[pair + "/" + part]) << pair << " " << part;
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(cache())) {
    const auto name = entry.path().filename().string();
    EXPECT_FALSE(name.front() == '.' || entry.path().extension() == ".partial") << "left behind: " << entry.path();
  }
  // After twelve requests that raced for the list, the stored copy must still be one that can be
  // read.
  EXPECT_TRUE(TranslationModels::read_registry_cache(cache() / "registry.json"));
}

// The store never answers the held request, so the request can end in no other way than through
// the callback, which turns true once the download is known to be under way.
TEST_F(ModelStoreTest, AClosingProgramAbandonsADownloadInProgress) {
  store_->set_body(kListPath, list_json({{"en-de", {{"model", publish("en-de", "model", bytes_of("m"))}}}}));
  const std::string held = std::string(kHost) + "/bkt/models/en-de/model.gz";
  store_->hold(held);
  // Atomic because this thread sets it while the request, running on another, asks for it.
  std::atomic<bool> closing{false};
  auto request = std::async(std::launch::async, [&] {
    return service_->translation_model("en", "de", "model", [&] { return closing.load(); });
  });
  ASSERT_TRUE(store_->wait_arrived(20s));
  const auto asked = std::chrono::steady_clock::now();
  closing = true;
  // Checked before get(), which would block for good if the request did not end. The tighter bound
  // of five seconds then measures how soon it gave up.
  ASSERT_EQ(request.wait_for(10s), std::future_status::ready) << "the request ends without the store answering";
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  EXPECT_EQ(request.get().error(),
            "Could not download the translation model: the download was abandoned because the program is closing");
  // The store's handler is still waiting although the client has gone, and clear() would not free
  // it.
  store_->release();
}

TEST_F(ModelStoreTest, AReadOnlyCacheDirectory) {
  const Bytes data = bytes_of("model");
  store_->set_body(kListPath, list_json({{"en-de", {{"model", publish("en-de", "model", data)}}}}));
  std::filesystem::create_directories(cached_file("en-fr", "x").parent_path());
  std::ofstream(cached_file("en-fr", "model"), std::ios::binary) << "cached";
  for (const auto& dir : {cache() / "files" / "en-fr", cache() / "files", cache()})
    std::filesystem::permissions(dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);

  {
    // Lives for this block alone, after the directories are prepared and before they are opened
    // again. The service is called directly on this thread, the one that lost the capabilities.
    WithoutFileOverrides as_a_user;
    // The list cannot be kept, which is not the page's concern; the file cannot be stored,
    // which is, since it would be downloaded again every time.
    EXPECT_EQ(*service_->translation_model_parts("en", "de"), std::vector<std::string>{"model"});
    // The download itself succeeds; making files/en-de fails because its parent is not writable.
    // 13 is EACCES on Linux.
    EXPECT_EQ(service_->translation_model("en", "de", "model").error(), "Permission denied (os error 13)");
    // Reading needs the read and search permissions, which the directories kept, so a model that
    // is already cached is still served.
    EXPECT_EQ(*service_->translation_model("en", "fr", "model"), bytes_of("cached"));
  }
  EXPECT_FALSE(std::filesystem::exists(cache() / "registry.json"));
  EXPECT_FALSE(std::filesystem::exists(cache() / "files" / "en-de"));
  // Write permission is given back because entries cannot be removed from a directory without it,
  // and the scratch directory has to be cleaned up.
  for (const auto& dir : {cache(), cache() / "files", cache() / "files" / "en-fr"})
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace vexaro::translation_models
