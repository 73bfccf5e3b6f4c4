// Translation models without a network: the list's reader, the choice of a model, the
// URL rules, gzip and digests, the files on disk, the per-file lock, and the service's
// answers that need no store (argument checks, cache hits, the cache directory).
#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include "fakes/gzip.h"
#include "fakes/app_fixture.h"
#include "support/regular_file.h"
#include "translation_models/translation_models.h"

namespace vexaro::translation_models {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes the characters without a closing NUL, so "x" gives exactly one byte.
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

using testing::gzip;

// ---- the list's reader --------------------------------------------------------------

TEST(TranslationModelRegistry, ReaderAcceptsObjectsArraysAndIgnoresUnknownMembers) {
  const auto parsed = parse_registry(R"( {
    "extra": {"deep": [1, 2.5e3, true, false, null, "x\u00e9\ud83d\ude00"]},
    "baseUrl": "https://m/b/models",
    "models": {
      "en-de": [
        {"releaseStatus": "Release", "files": {"model": {"path": "en-de/model.gz", "uncompressedHash": "AB", "size": 3}}},
        [null, {"vocab": ["en-de/vocab.gz", null], "model": {"path": "x"}, "model": {"path": "later"}}]
      ],
      "en-fr": [],
      "en-fr": [{"files": {}}]
    }
  } )");
  // Both spellings of a record are read here. In the array form the place gives the meaning: null
  // is the missing release status and the object after it holds the files, just as the vocab array
  // gives a path and then a missing hash.
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->base_url, "https://m/b/models");
  const auto& de = parsed->models.at("en-de");
  ASSERT_EQ(de.size(), 2u);
  EXPECT_EQ(de[0].release_status, "Release");
  EXPECT_EQ(de[0].files.at("model").path, "en-de/model.gz");
  EXPECT_EQ(de[0].files.at("model").uncompressed_hash, "AB");
  EXPECT_FALSE(de[1].release_status);
  EXPECT_EQ(de[1].files.at("vocab").path, "en-de/vocab.gz");
  EXPECT_FALSE(de[1].files.at("vocab").uncompressed_hash);
  EXPECT_EQ(de[1].files.at("model").path, "later");  // a repeated part keeps the later file
  EXPECT_EQ(parsed->models.at("en-fr").size(), 1u);  // a repeated pair keeps the later array

  // The document itself may be an array too: the base URL first, then the models. Its one record
  // is a status followed by an empty set of files.
  auto as_array = parse_registry(R"(["https://m/b", {"xx-yy": [["Release", {}]]}])");
  ASSERT_TRUE(as_array) << as_array.error();
  EXPECT_EQ(as_array->base_url, "https://m/b");
  EXPECT_EQ(as_array->models.at("xx-yy")[0].release_status, "Release");
}

TEST(TranslationModelRegistry, ReaderFaultsNameTheFaultAndItsPlace) {
  // A list of four values and a member holding `zeros` more.
  const auto with_zeros = [](std::size_t zeros) {
    // The four are the outer object, the baseUrl string, the models object and the x array. With
    // 499,996 zeros the text holds exactly 500,000 values and is accepted; one more zero makes
    // 500,001 and is refused.
    std::string list = R"({"baseUrl":"a","models":{},"x":[)";
    for (std::size_t i = 0; i < zeros; ++i) list += i ? ",0" : "0";
    return list + "]}";
  };
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"repeated baseUrl", R"({"baseUrl": "a", "models": {}, "baseUrl": "b"})", "duplicate field `baseUrl` at line 1 column "},
      {"repeated path", R"({"baseUrl":"a","models":{"p":[{"files":{"m":{"path":"x","path":"y"}}}]}})",
       "duplicate field `path` at line 1 column "},
      {"repeated null hash", R"({"baseUrl":"a","models":{"p":[{"files":{"m":{"path":"x","uncompressedHash":null,"uncompressedHash":"h"}}}]}})",
       "duplicate field `uncompressedHash`"},
      {"repeated releaseStatus", R"({"baseUrl":"a","models":{"p":[{"releaseStatus":null,"releaseStatus":null,"files":{}}]}})",
       "duplicate field `releaseStatus`"},
      {"missing models", "{\n  \"baseUrl\": \"a\"\n}", "missing field `models` at line 3 column 1"},
      {"missing files", R"({"baseUrl":"a","models":{"p":[{}]}})", "missing field `files`"},
      {"missing path", R"({"baseUrl":"a","models":{"p":[{"files":{"m":{}}}]}})", "missing field `path`"},
      {"document of a wrong type", R"("text")", "invalid type: string \"text\", expected struct RegistryFile at line 1 column 6"},
      {"model of a wrong type", R"({"baseUrl":"a","models":{"p":[5]}})",
       "invalid type: integer 5, expected struct RegistryModel at line 1 column 31"},
      {"file of a wrong type", R"({"baseUrl":"a","models":{"p":[{"files":{"m":true}}]}})",
       "invalid type: boolean true, expected struct RegistryAsset"},
      {"baseUrl not text", R"({"baseUrl":1.5,"models":{}})", "invalid type: floating point 1.5, expected a string"},
      {"models not a map", R"({"baseUrl":"a","models":[]})", "invalid type: sequence, expected a map"},
      {"pair not an array", R"({"baseUrl":"a","models":{"p":{}}})", "invalid type: map, expected a sequence"},
      {"short document array", R"(["a"])", "invalid length 1, expected struct RegistryFile with 2 elements at line 1 column 5"},
      {"long model array", R"(["a",{"p":[[null,{},3]]}])", "invalid length 3, expected struct RegistryModel with 2 elements"},
      {"short asset array", R"(["a",{"p":[[null,{"m":["x"]}]]}])",
       "invalid length 1, expected struct RegistryAsset with 2 elements"},
      // Faults of the text itself are the shared reader's.
      {"trailing text", R"({"baseUrl":"a","models":{}} x)", "parse error at line 1, column 29: syntax error"},
      {"not JSON", "<html>", "parse error at line 1, column 1: syntax error while parsing value - invalid literal"},
      {"empty", "", "unexpected end of input"},
      {"trailing comma", R"({"baseUrl":"a","models":{},})", "parse error at line 1, column 28"},
      {"lone surrogate", R"({"baseUrl":"\ud800","models":{}})", "invalid string: surrogate U+D800..U+DBFF"},
      {"bad UTF-8", "{\"baseUrl\":\"\xC3\x28\",\"models\":{}}", "invalid string: ill-formed UTF-8 byte"},
      {"control character", "{\"baseUrl\":\"a\tb\",\"models\":{}}", "invalid string: control character U+0009"},
      {"leading zero", R"({"baseUrl":"a","models":{},"n":01})", "parse error at line 1, column 33"},
      {"nesting bound", R"({"baseUrl":"a","models":{},"x":)" + std::string(40, '[') + std::string(40, ']') + "}",
       "recursion limit exceeded at line 1 column 63"},
      // A list of tiny values costs a tree node each: their number is bounded.
      {"value bound", with_zeros(499'997), "too many values (more than 500000)"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_registry(c.text);
    ASSERT_FALSE(parsed) << c.name;
    // A substring is enough because several expected texts stop before the column number or the
    // parser's longer explanation.
    EXPECT_NE(parsed.error().find(c.error), std::string::npos) << c.name << ": " << parsed.error();
  }
  EXPECT_TRUE(parse_registry(with_zeros(499'996))) << "exactly at the value bound";
  // Deep enough for the list itself and for members the launcher skips.
  EXPECT_TRUE(parse_registry(R"({"baseUrl":"a","models":{},"x":)" + std::string(30, '[') + std::string(30, ']') + "}"));
}

TEST(TranslationModelRegistry, LanguageCodesAndReleaseChoice) {
  for (const char* good : {"en", "de", "zz"}) EXPECT_TRUE(check_language_code(good)) << good;
  // The accented letter takes two bytes in UTF-8, so a check of the length alone would accept it;
  // both bytes must also be lower-case ASCII letters.
  for (const char* bad : {"EN", "eng", "e", "", "e1", "é", "en "}) {
    auto r = check_language_code(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Not a translation language");
  }

  // The tag becomes the name of the record's only file, which lets the test tell afterwards which
  // record was chosen, even when two have the same status.
  auto model = [](std::optional<std::string> status, std::string tag) {
    return RegistryModel{std::move(status), {{tag, RegistryAsset{}}}};
  };
  struct Case {
    const char* name;
    std::vector<RegistryModel> models;
    std::optional<std::string> picked;  // the tag of the chosen record
  } cases[] = {
      {"desktop wins over release, whatever the order",
       {model("Nightly", "a"), model("Release", "b"), model("Release Desktop", "c")}, "c"},
      {"release when there is no desktop record", {model(std::nullopt, "a"), model("Release", "b")}, "b"},
      {"first release record", {model("Release", "a"), model("Release", "b")}, "a"},
      {"channels compare exactly", {model("release desktop", "a"), model("Release ", "b")}, "a"},
      {"no channel: the first record", {model("Beta", "a"), model(std::nullopt, "b")}, "a"},
      {"empty array: none", {}, std::nullopt},
  };
  // The choice falls from "Release Desktop" to the first "Release" and then to the first record of
  // any status. Nightly a, Release b and Release Desktop c give c. In the exact-comparison case
  // the lower-case name and the one with a trailing space match neither channel, so the first
  // record, a, is taken.
  for (const auto& c : cases) {
    const RegistryModel* picked = pick_release_model(c.models);
    // An empty list has no record to fall back to, so the answer is a null pointer, which must not
    // reach the dereference below.
    if (!c.picked) {
      EXPECT_EQ(picked, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(picked, nullptr) << c.name;
    EXPECT_EQ(picked->files.begin()->first, *c.picked) << c.name;
  }
  EXPECT_EQ(pair_text("en", "de"), "en \u2192 de");
}

// ---- where model files may come from ------------------------------------------------

const StoreLocation kStore{"models.example", "bucket"};

TEST(TranslationModelUrls, JoiningAndCheckingAFilesUrl) {
  // One text stands for every refusal by the location rules; a base that does not parse as a URL
  // keeps the URL parser's own message instead.
  const std::string refused = kRefusedModelFile;
  struct Case {
    const char *base, *path;
    std::string outcome;  // the URL, or the error text
  } cases[] = {
      {"https://models.example/bucket/models///", "en-de/model.gz", "https://models.example/bucket/models/en-de/model.gz"},
      {"https://models.example/bucket/models", "x", "https://models.example/bucket/models/x"},
      {"https://MODELS.example:8443/bucket/models/", "x?y#z", "https://models.example:8443/bucket/models/x?y#z"},
      {"https://models.example/bucket/models/x", "", "https://models.example/bucket/models/x/"},
      {"https://models.example/bucket/models", "/etc/passwd", refused},
      {"https://models.example/bucket/models", "a/../../x", refused},
      {"https://models.example/bucket/models", "a..b", refused},
      {"https://models.example/bucket/models", "a\\b", refused},
      {"https://models.example/bucket/models", "%2e%2e/x", refused},
      {"https://models.example/bucket/models", ".%2E/x", refused},
      {"http://models.example/bucket/models", "x", refused},
      {"https://elsewhere.example/bucket/models", "x", refused},
      {"https://models.example.evil/bucket/models", "x", refused},
      {"https://models.example/bucket/other", "x", refused},
      {"https://models.example/bucketx/models", "x", refused},
      {"https://models.example/bucket/models/%2e%2e", "", refused},
      {"https://user:pw@models.example/bucket/models", "x", "https://user:pw@models.example/bucket/models/x"},
      {"not a url", "x", "relative URL without a base"},
      {"https://[::1/bucket/models", "x", "invalid IPv6 address"},
  };
  // Slashes at the end of the base are cut and one is put back, so "models///" and "models" join
  // alike, and an empty path leaves a final slash. The host must match whole, but letter case and
  // port do not matter. Two dots in a row are refused even inside a name such as a..b, and also
  // when written as %2e. The bucket is compared with its closing slash, so bucketx does not pass
  // as bucket.
  for (const auto& c : cases) {
    auto url = model_file_url(kStore, c.base, c.path);
    EXPECT_EQ(url ? url->href : url.error(), c.outcome) << c.base << " + " << c.path;
  }
}

TEST(TranslationModelUrls, WhereADownloadMayEnd) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://models.example/bucket/models/en-de/model.gz", true},
      {"https://models.example:444/bucket/models/x?q#f", true},
      {"http://models.example/bucket/models/x", false},
      {"https://elsewhere.example/bucket/models/x", false},
      {"https://models.example/bucket/db/models.json", false},
      {"https://models.example/bucket/models/a..b", false},
      {"https://models.example/bucket/models/a%2E%2eb", false},
      {"https://models.example/bucket/models/../db/x", false},  // normalised out of the prefix
      {"not a url", false},
  };
  // The same rules hold for a complete URL. One with /../ is judged after normalisation:
  // /bucket/models/../db/x becomes /bucket/db/x, which lies outside the models prefix. The list's
  // own address, under db, is likewise no place for a model file.
  for (const auto& c : cases) EXPECT_EQ(is_allowed_model_url(kStore, c.url), c.allowed) << c.url;

  // The host name loses its port, since the URL rules compare hosts without one, while the list's
  // URL keeps it so that the request reaches the right server.
  EXPECT_EQ((StoreLocation{"127.0.0.1:47897", "b"}).host_name(), "127.0.0.1");
  EXPECT_EQ((StoreLocation{"127.0.0.1:47897", "b"}).model_list_url(), "https://127.0.0.1:47897/b/db/models.json");
  EXPECT_EQ(kStore.model_path_prefix(), "/bucket/models/");
}

// ---- unpacking and checking ---------------------------------------------------------

TEST(TranslationModelFiles, GunzipChecksTheTrailerAndTheLimit) {
  const Bytes data = bytes_of("the model's bytes, repeated: the model's bytes");
  const Bytes packed = gzip(data);

  EXPECT_EQ(*gunzip_model(packed), data);
  // Reading stops at the end of the first gzip member, so what follows is neither unpacked nor
  // reported as damage.
  Bytes with_tail = packed;
  for (char c : std::string("another member or garbage")) with_tail.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(*gunzip_model(with_tail), data);  // bytes after the first member are ignored

  // A gzip stream ends in eight bytes, the checksum and then the length, four bytes each. Changing
  // the byte eight from the end therefore breaks the checksum, and the one four from the end
  // breaks the length. Cutting five bytes leaves the trailer incomplete. Byte 2 names the
  // compression method, where gzip expects 8 and not 7.
  struct Case {
    const char* name;
    Bytes input;
    std::string error;
  } cases[] = {
      {"crc", [&] { Bytes b = packed; b[b.size() - 8] ^= 1; return b; }(),
       "Could not decompress the translation model: incorrect data check"},
      {"length", [&] { Bytes b = packed; b[b.size() - 4] ^= 1; return b; }(),
       "Could not decompress the translation model: incorrect length check"},
      {"truncated", Bytes(packed.begin(), packed.end() - 5), "Could not decompress the translation model: unexpected end of file"},
      {"not deflate", [&] { Bytes b = packed; b[10] = 0xFF; b[11] = 0xFF; return b; }(),
       "Could not decompress the translation model: "},
      {"bad header", [&] { Bytes b = packed; b[2] = 7; return b; }(), "Could not decompress the translation model: "},
  };
  for (const auto& c : cases) {
    auto r = gunzip_model(c.input);
    ASSERT_FALSE(r) << c.name;
    // Only the start is compared: for the last two cases the expected text ends before zlib's own
    // wording.
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.name << ": " << r.error();
  }

  // The limit applies to the unpacked size and is inclusive: 1000 bytes pass a limit of 1000 and
  // fail one of 999, although the packed input is far smaller.
  const Bytes zeros(1000, 0);
  EXPECT_EQ(gunzip_model(gzip(zeros), 1000)->size(), 1000u);
  EXPECT_EQ(gunzip_model(gzip(zeros), 999).error(), kTooLarge);
}

TEST(TranslationModelFiles, DigestsAndNames) {
  // Each byte gives two digits, so 0x0a keeps its leading zero; without it, digests would vary in
  // length.
  EXPECT_EQ(to_hex_lower(Bytes{0x0a, 0xff, 0x00}), "0aff00");
  EXPECT_EQ(to_hex_lower(sha256(bytes_of("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  // The expected digest may be in capitals, but it must be complete: an empty one does not mean
  // that the check is skipped.
  EXPECT_TRUE(hex_digest_matches("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", digest));
  EXPECT_FALSE(hex_digest_matches("", digest));
  EXPECT_FALSE(hex_digest_matches(digest.substr(1), digest));
  // The space brings the text back to 64 characters, so it is the character itself that must be
  // refused, not the length.
  EXPECT_FALSE(hex_digest_matches(" " + digest.substr(1), digest));

  // The last extension is replaced, not added to, so a.tar.gz becomes a.tar.partial. The dot that
  // begins a hidden name does not count as an extension. Two files that differ only in their last
  // extension would share one temporary name.
  struct Case {
    const char *in, *out;
  } names[] = {{"/c/files/en-de/model", "/c/files/en-de/model.partial"},
               {"/c/a.tar.gz", "/c/a.tar.partial"},
               {"/c/.hidden", "/c/.hidden.partial"},
               {"srcVocab", "srcVocab.partial"}};
  for (const auto& n : names) EXPECT_EQ(with_partial_extension(n.in).string(), n.out) << n.in;
}

TEST(TranslationModelFiles, DurableWritesAndBoundedReads) {
  testing::ScratchDir scratch("vexaro-tm-files");
  const auto dir = scratch.path();
  const auto target = dir / "model";

  // The first call names its temporary file and the second leaves that to the function. The second
  // also finds the target in place and must replace its contents, not fail or append.
  ASSERT_TRUE(write_durably(target, with_partial_extension(target), bytes_of("first")));
  ASSERT_TRUE(write_durably(target, bytes_of("second")));
  EXPECT_EQ(*read_regular_file(target, 100), bytes_of("second"));
  // Only the target itself may be counted; a second entry would be a temporary file that was not
  // renamed or removed.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file is left after a write";

  // A symbolic link planted as the temporary name is not followed.
  std::filesystem::create_symlink(dir / "elsewhere", dir / "model.partial");
  // Opening the name must fail on the link itself. The link's target does not exist, so following
  // it would create the file "elsewhere", which the next check looks for.
  EXPECT_EQ(write_durably(target, dir / "model.partial", bytes_of("x")).error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));

  // The parent directory is not created by the write; the caller has to make it first.
  EXPECT_EQ(write_durably(dir / "missing" / "model", bytes_of("x")).error(), "No such file or directory (os error 2)");

  // The file holds the six bytes of "second", so a bound of 5 refuses it and a bound of 6 just
  // admits it. It is refused outright, not cut short to fit.
  EXPECT_FALSE(read_regular_file(target, 5)) << "larger than the bound";
  EXPECT_TRUE(read_regular_file(target, 6));
  EXPECT_FALSE(read_regular_file(dir, 100)) << "a directory";
  EXPECT_FALSE(read_regular_file(dir / "none", 100));
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // a plain open would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(read_regular_file(dir / "fifo", 100)) << "a FIFO is neither read nor waited on";
}

TEST(TranslationModelLocks, WaitersAreServedInArrivalOrder) {
  ModelLocks locks;
  // The same name must give the same lock object, or two callers working on one file would not
  // exclude each other; another part of the same pair gets its own.
  auto lock = locks.lock_for("en-de-model");
  EXPECT_EQ(lock, locks.lock_for("en-de-model"));
  EXPECT_NE(lock, locks.lock_for("en-de-vocab"));

  // Held by the main thread until all five waiters are queued, so that none gets through early and
  // the order seen is that of the queue.
  lock->lock();
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  // The holder counts as queued as well, hence the 2: waiter 0 has arrived when the count is 2,
  // and waiter 4 when it is 6. Without this wait the threads could reach the lock in any order and
  // the expected sequence would mean nothing.
  for (int i = 0; i < 5; ++i) {
    // The index is copied because the loop changes it while the threads are still waiting.
    waiters.emplace_back([&, i] {
      std::lock_guard guard(*lock);
      std::lock_guard g(order_mutex);
      order.push_back(i);
    });
    // Each waiter takes its ticket before the next starts.
    while (lock->queued() < static_cast<std::uint64_t>(i) + 2) std::this_thread::yield();
  }
  // Another file's lock is free meanwhile.
  auto other = locks.lock_for("en-fr-model");
  // If this name shared the lock already held above, the main thread would wait for itself here
  // and the test would never end.
  other->lock();
  other->unlock();
  lock->unlock();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// ---- the service where no store is needed -------------------------------------------

struct OfflineService {
  // The cache callback keeps a pointer to this object, so it must stay where it was built. The
  // atomic member already rules out copying and moving it.
  explicit OfflineService(const std::filesystem::path& root) {
    ServiceSettings settings;
    settings.store = kStore;
    // Nothing listens there: any request fails at once.
    settings.http.connect_to = {"models.example:443:127.0.0.1:1"};
    // Called by the service when it wants the directory, not once at the start, so a test can
    // change the answer between calls. The count is raised even when no directory is given.
    settings.cache_root = [this, root]() -> std::optional<std::filesystem::path> {
      ++cache_lookups;
      if (no_cache_dir) return std::nullopt;
      return root;
    };
    settings.now = [] { return std::filesystem::file_time_type::clock::now(); };
    service = std::make_unique<TranslationModels>(std::move(settings));
  }
  std::atomic<int> cache_lookups{0};
  bool no_cache_dir = false;
  // Declared last so that it is destroyed first, while the counter and the flag that its callback
  // uses still exist.
  std::unique_ptr<TranslationModels> service;
};

TEST(TranslationModelService, ArgumentsAreCheckedBeforeAnythingElse) {
  testing::ScratchDir scratch("vexaro-tm-args");
  OfflineService offline(scratch.path());
  struct Case {
    const char *from, *to, *part, *error;
  } cases[] = {
      {"EN", "de", "model", "Not a translation language"},
      {"en", "deu", "model", "Not a translation language"},
      {"", "", "Model", "Not a translation language"},
      {"en", "de", "Model", "Not a translation model file"},
      {"en", "de", "lex", "Not a translation model file"},
      {"en", "de", "", "Not a translation model file"},
  };
  for (const auto& c : cases) {
    // The languages are checked before the part: with empty languages and the bad part "Model",
    // the language error is the one reported.
    EXPECT_EQ(offline.service->translation_model(c.from, c.to, c.part).error(), c.error) << c.from << c.to << c.part;
    // The call for the parts takes no part name, so only the language cases apply to it.
    if (std::string(c.error) == "Not a translation language") {
      EXPECT_EQ(offline.service->translation_model_parts(c.from, c.to).error(), c.error);
    }
  }
  // Not even the cache directory was asked for, so a bad argument is refused before it can become
  // part of a path.
  EXPECT_EQ(offline.cache_lookups, 0) << "no file was touched";
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

TEST(TranslationModelService, CacheDirectoryFaults) {
  testing::ScratchDir scratch("vexaro-tm-dir");
  OfflineService offline(scratch.path());
  offline.no_cache_dir = true;
  const std::string unknown = "The cache directory is unknown: neither XDG_CACHE_HOME nor a home directory is set";
  // All three calls need the directory and must pass the same text on, not turn it into a download
  // error.
  EXPECT_EQ(offline.service->translation_models_dir().error(), unknown);
  EXPECT_EQ(offline.service->translation_model("en", "de", "model").error(), unknown);
  EXPECT_EQ(offline.service->translation_model_parts("en", "de").error(), unknown);

  // The same service is used again: the earlier failure must not be remembered once a directory is
  // available.
  offline.no_cache_dir = false;
  // The stream closes at the end of the statement, so the plain file is in place before the
  // service tries to use that name as a directory.
  std::ofstream(scratch.path() / "translation-models") << "a file where the directory belongs";
  EXPECT_EQ(offline.service->translation_models_dir().error(), "Not a directory (os error 20)");
}

TEST(TranslationModelService, CacheHitsNeedNothingElse) {
  testing::ScratchDir scratch("vexaro-tm-cache");
  OfflineService offline(scratch.path());
  // A cached part lies under the pair's directory by its bare name, so the test can plant a hit
  // without going through the service.
  const auto pair_dir = scratch.path() / "translation-models" / "files" / "en-de";
  std::filesystem::create_directories(pair_dir);

  // One byte is a file; no list, no URL rule and no checksum is consulted.
  std::ofstream(pair_dir / "model", std::ios::binary) << "x";
  // Requests cannot succeed in this fixture, so getting the byte back shows that the cache alone
  // answered.
  EXPECT_EQ(*offline.service->translation_model("en", "de", "model"), bytes_of("x"));

  // An empty file is a miss: the service goes to the store (unreachable here).
  std::ofstream(pair_dir / "vocab", std::ios::binary).flush();
  // Opening and flushing without writing leaves a file of length zero. It is treated as absent, so
  // an empty file is not handed out as a model.
  auto miss = offline.service->translation_model("en", "de", "vocab");
  ASSERT_FALSE(miss);
  // What follows the prefix is the connection error, whose wording is left open here.
  EXPECT_EQ(miss.error().rfind("Could not download the translation model list: ", 0), 0u) << miss.error();
  EXPECT_TRUE(std::filesystem::exists(pair_dir / "vocab")) << "a miss is not deleted";
  // A failed download leaves no list behind, so a later call cannot mistake an empty or partial
  // one for a saved list.
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "translation-models" / "registry.json"));
}

}  // namespace
}  // namespace vexaro::translation_models
