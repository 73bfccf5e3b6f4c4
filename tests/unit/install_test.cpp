// The install identity: install.json's reader and exact text, the id's form, and the
// report and identification against a scripted endpoint (the loopback API is in
// tests/integration/install_integration_test.cpp).
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "fakes/app_fixture.h"
#include "install/install.h"

namespace vexaro::install {
namespace {

using testing::ScratchDir;

// A well-formed version 4 id: the third group starts with 4 and the fourth with a. Tests that
// expect a fresh identity compare against it.
const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A file that cannot be opened reads as an empty string rather than an error, so a missing file
// and an empty one look the same to the callers.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream is closed at the end of the statement, so the text is on disk for the next
// read. Existing content is replaced. The parent directory must exist already, because a failed
// open goes unnoticed here.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Shorthand for the expected states; a time left out is absent, which differs from an empty text.
InstallState S(std::string id, std::optional<std::string> reported = {}, std::optional<std::string> identified = {}) {
  return InstallState{std::move(id), std::move(reported), std::move(identified)};
}

TEST(InstallStateFile, Reader) {
  const InstallState id_only = S(kId);
  const InstallState both = S(kId, "1700000000", "1700000100");
  // Two layouts are accepted: an object with named members, and an array in the order id, reported
  // time, identified time. A null time equals a missing one, but a time of another type rejects
  // the whole file instead of dropping just that time. Repeats are rejected for the known members
  // and tolerated for unknown ones such as x.
  struct Case {
    const char* name;
    std::string text;
    std::optional<InstallState> expected;
  } cases[] = {
      {"id only", R"({"installId":")" + kId + R"("})", id_only},
      {"both times", R"({"installId":")" + kId + R"(","reportedAt":"1700000000","identifiedAt":"1700000100"})", both},
      {"members in another order, white space around",
       "\n {\"identifiedAt\":\"1700000100\", \"reportedAt\":\"1700000000\",\"installId\":\"" + kId + "\"} \n", both},
      {"null times are absent", R"({"installId":")" + kId + R"(","reportedAt":null,"identifiedAt":null})", id_only},
      {"other members ignored, repeats of them too",
       R"({"x":1,"installId":")" + kId + R"(","x":{"y":[1,2]},"platform":"linux"})", id_only},
      {"array of the values", R"([")" + kId + R"(","1700000000","1700000100"])", both},
      {"array with the id alone", R"([")" + kId + R"("])", id_only},
      {"array with a null time", R"([")" + kId + R"(",null,"1700000100"])",
       S(kId, std::nullopt, "1700000100")},
      {"empty object", "{}", std::nullopt},
      {"not JSON", "install me", std::nullopt},
      {"empty file", "", std::nullopt},
      {"repeated id", R"({"installId":")" + kId + R"(","installId":")" + kId + R"("})", std::nullopt},
      {"repeated time", R"({"installId":")" + kId + R"(","reportedAt":"1","reportedAt":"2"})", std::nullopt},
      {"id not a text", R"({"installId":7})", std::nullopt},
      {"id null", R"({"installId":null})", std::nullopt},
      {"time a number", R"({"installId":")" + kId + R"(","reportedAt":1700000000})", std::nullopt},
      {"empty array", "[]", std::nullopt},
      {"array too long", R"([")" + kId + R"(","1","2","3"])", std::nullopt},
      {"array with a number", R"([")" + kId + R"(",1])", std::nullopt},
      {"a text", "\"" + kId + "\"", std::nullopt},
      {"trailing text", R"({"installId":")" + kId + R"("} x)", std::nullopt},
      {"not UTF-8", "{\"installId\":\"\xff\"}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_install_state(c.text), c.expected) << c.name;
}

// An id that is not one the program makes is no identity: the file counts as missing, and
// the next save writes a fresh id.
TEST(InstallStateFile, OnlyVersionFourIdsAreIdentities) {
  // The near misses each break one part of the form: the version digit, the variant digit, the
  // case, the dashes, the length or the alphabet. 8, a and b are shown as good variant digits, c
  // as the first one past the range.
  struct Case {
    const char* name;
    std::string id;
    bool identity;
  } cases[] = {
      {"as the program writes it", kId, true},
      {"variant digit 8", "0f8fad5b-d9cb-469f-8165-70867728950e", true},
      {"variant digit b", "0f8fad5b-d9cb-469f-b165-70867728950e", true},
      {"empty", "", false},
      {"not a UUID", "not-a-uuid", false},
      {"upper case", "0F8FAD5B-D9CB-469F-A165-70867728950E", false},
      {"version 1", "0f8fad5b-d9cb-169f-a165-70867728950e", false},
      {"variant digit c", "0f8fad5b-d9cb-469f-c165-70867728950e", false},
      {"no dashes", "0f8fad5bd9cb469fa16570867728950e", false},
      {"dashes elsewhere", "0f8fad5bd-9cb-469f-a165-70867728950e", false},
      {"in braces", "{0f8fad5b-d9cb-469f-a165-70867728950e}", false},
      {"a space after it", kId + " ", false},
      {"one digit short", kId.substr(0, 35), false},
      {"a letter past f", "0f8fad5b-d9cb-469f-a165-70867728950g", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_install_id(c.id), c.identity) << c.name;
    // Expected for the array form, which holds the id alone. The object form below also carries a
    // reported time, to show that a valid time does not rescue a bad id.
    const auto expected = c.identity ? std::optional(S(c.id)) : std::nullopt;
    EXPECT_EQ(parse_install_state(R"({"installId":")" + c.id + R"(","reportedAt":"1"})"),
              c.identity ? std::optional(S(c.id, "1")) : std::nullopt)
        << c.name;
    EXPECT_EQ(parse_install_state(R"([")" + c.id + R"("])"), expected) << c.name;
  }
}

TEST(InstallStateFile, ExactTextAndRoundTrip) {
  // The text is pinned to the byte: two-space indent, id first, then the reported and identified
  // times, and no newline at the end. An absent time is left out, not written as null.
  struct Case {
    InstallState state;
    std::string text;
  } cases[] = {
      {S(kId), "{\n  \"installId\": \"" + kId + "\"\n}"},
      {S(kId, "1700000000"), "{\n  \"installId\": \"" + kId + "\",\n  \"reportedAt\": \"1700000000\"\n}"},
      {S(kId, std::nullopt, "5"), "{\n  \"installId\": \"" + kId + "\",\n  \"identifiedAt\": \"5\"\n}"},
      {S(kId, "1", "2"), "{\n  \"installId\": \"" + kId + "\",\n  \"reportedAt\": \"1\",\n  \"identifiedAt\": \"2\"\n}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serialize_install_state(c.state), c.text);
    // Reading back the written text must give an equal state, so a change to the writer has to
    // stay within what the reader accepts.
    EXPECT_EQ(parse_install_state(c.text), c.state);
  }
  // Any text is written as valid JSON.
  EXPECT_EQ(serialize_install_state(S("a\"b\\c\n\x01é")), "{\n  \"installId\": \"a\\\"b\\\\c\\n\\u0001é\"\n}");
}

TEST(InstallId, VersionFourForm) {
  // Fixed inputs show which bits the formatter overrides. Byte 6 keeps its low four bits under a
  // 4, so 00 gives 40 and FF gives 4f. Byte 8 keeps its low six bits under binary 10, so 00 gives
  // 80 and FF gives bf. In the counting input below, 66 becomes 46, while 88 already has the right
  // top bits and stays.
  std::array<std::uint8_t, 16> zeros{}, ones{};
  ones.fill(0xFF);
  EXPECT_EQ(format_uuid_v4(zeros), "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(format_uuid_v4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  const std::array<std::uint8_t, 16> counting = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(format_uuid_v4(counting), "00112233-4455-4677-8899-aabbccddeeff");

  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  // A set drops duplicates, so its size equals the number of rounds only if no two ids were the
  // same.
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    const auto id = new_install_id();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 8u) << "ids repeat";
}

TEST(InstallReport, BodiesTimesAndUrls) {
  const InstallState state = S(kId);
  EXPECT_EQ(install_report_body(state, "0.1.46", "de-DE"),
            R"({"installId":")" + kId +
                R"(","platform":"linux","version":"0.1.46","osVersion":")" + std::string(kOsVersion) + R"(","locale":"de-DE"})");
  // Without a locale the member is still sent, with the value null. This differs from the saved
  // file, where an absent time is omitted.
  EXPECT_EQ(install_report_body(state, "0.1.46", std::nullopt),
            R"({"installId":")" + kId +
                R"(","platform":"linux","version":"0.1.46","osVersion":")" + std::string(kOsVersion) + R"(","locale":null})");
  EXPECT_EQ(install_identify_body(state), R"({"installId":")" + kId + R"("})");
#if defined(__x86_64__)
  EXPECT_STREQ(kOsVersion, "linux x86_64");
#endif

  using std::chrono::seconds;
  const std::chrono::system_clock::time_point epoch{};
  EXPECT_EQ(unix_time_text(epoch), "0");
  // A clock set before 1970 gives 0 rather than a negative number.
  EXPECT_EQ(unix_time_text(epoch - seconds(5)), "0");
  // Fractions are cut off, not rounded: 999 ms past the second still gives that second.
  EXPECT_EQ(unix_time_text(epoch + seconds(1700000000) + std::chrono::milliseconds(999)), "1700000000");

  // Trailing slashes of the base are dropped, however many, before the path is added, while a path
  // within the base such as /v1 is kept. An empty base leaves the path alone.
  struct Case {
    const char* base;
    const char* url;
  } urls[] = {
      {"https://api.vexaro.com", "https://api.vexaro.com/desktop/installed"},
      {"https://api.vexaro.com/", "https://api.vexaro.com/desktop/installed"},
      {"https://api.vexaro.com///", "https://api.vexaro.com/desktop/installed"},
      {"https://api.vexaro.com/v1/", "https://api.vexaro.com/v1/desktop/installed"},
      {"", "/desktop/installed"},
  };
  for (const auto& c : urls) EXPECT_EQ(endpoint_url(c.base, kReportPath), c.url) << c.base;
}

// The reporting state over a scratch data directory and a scripted endpoint.
struct Reporting {
  // scratch is declared before dir and so is ready when dir is derived from it. The directory
  // itself is not created here; tests that plant a file must create it first.
  explicit Reporting(const std::string& name) : scratch(name), dir(scratch.path() / "data" / "com.vexaro.desktop") {
    InstallOptions options;
    options.data_dir = [this] { return std::optional(dir); };
    // A fixed clock lets the tests compare saved files as exact text.
    options.now_text = [] { return std::string("1700000000"); };
    // The callbacks hold a pointer to this fixture, so it has to stay at one address for as long
    // as reporting can call them.
    options.post = [this](const std::string& url, const http::Headers& headers, const std::string& body) {
      return post(url, headers, body);
    };
    reporting.emplace(std::move(options));
  }

  struct Sent {
    std::string url;
    http::Headers headers;
    std::string body;
    // Content of install.json at the moment of the request, empty if there was no file. It is what
    // proves the order of saving and sending.
    std::string file_when_sent;
  };

  // Records the request before choosing the answer, so failed attempts are counted too. The lock
  // is needed because one test sends from two threads. A set fail_with wins over status and stands
  // for a request that got no response at all.
  Result<http::Response> post(const std::string& url, const http::Headers& headers, const std::string& body) {
    std::lock_guard lock(mutex);
    sent.push_back({url, headers, body, read_file(file())});
    if (fail_with) return make_error(*fail_with);
    http::Response response;
    response.status = status;
    return response;
  }
  std::filesystem::path file() const { return dir / "install.json"; }
  // Empty when the file is missing or holds no usable identity, since both end in text the reader
  // rejects.
  std::optional<InstallState> saved() const { return parse_install_state(read_file(file())); }

  ScratchDir scratch;
  std::filesystem::path dir;
  std::mutex mutex;
  std::vector<Sent> sent;
  long status = 200;
  std::optional<std::string> fail_with;
  // Optional so that it can be built in the constructor body, once the options are filled in. As
  // the last member it is destroyed first, while the fields its callbacks use still exist.
  std::optional<InstallReporting> reporting;
};

// Stand for the access token lookup that identify_install takes: no value means signed out, a
// value is the token to send.
const std::function<std::optional<std::string>()> kSignedOut = [] { return std::nullopt; };
const std::function<std::optional<std::string>()> kSignedIn = [] { return std::optional<std::string>("at-1"); };

TEST(InstallReporting, FirstReportSavesTheIdBeforeSendingAndTheTimeAfter) {
  Reporting r("install-first");
  ASSERT_TRUE(r.reporting->report_install("https://api.test/", "en-US", "0.1.46"));
  ASSERT_EQ(r.sent.size(), 1u);
  // The id is random, so the test reads it back from disk and builds the expected body and file
  // texts from it.
  const auto saved = r.saved();
  ASSERT_TRUE(saved);
  EXPECT_EQ(r.sent[0].url, "https://api.test/desktop/installed");
  EXPECT_EQ(r.sent[0].headers, (http::Headers{{"Content-Type", "application/json"}}));
  EXPECT_EQ(r.sent[0].body, install_report_body(S(saved->install_id), "0.1.46", "en-US"));
  // On disk before the request: the same id, no time.
  EXPECT_EQ(r.sent[0].file_when_sent, serialize_install_state(S(saved->install_id)));
  EXPECT_EQ(read_file(r.file()), serialize_install_state(S(saved->install_id, "1700000000")));

  // Reported: nothing more is sent, the file stays.
  ASSERT_TRUE(r.reporting->report_install("https://api.test", "en-US", "0.1.46"));
  // The reported time now in the file is what holds back a second request; the count stays at 1.
  EXPECT_EQ(r.sent.size(), 1u);
}

TEST(InstallReporting, FailedReportsLeaveNoTimeAndAreSentAgain) {
  Reporting r("install-failed");
  r.status = 500;
  auto refused = r.reporting->report_install("https://api.test", std::nullopt, "0.1.46");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "install report rejected: 500 Internal Server Error");
  // The id survives a refused report, and the sends that follow must reuse it. Otherwise one
  // install would show up at the endpoint under several ids.
  const auto id = r.saved()->install_id;
  EXPECT_EQ(read_file(r.file()), serialize_install_state(S(id)));

  // A status without a known reason phrase still yields a full message, with a placeholder in its
  // place.
  r.status = 599;
  EXPECT_EQ(r.reporting->report_install("https://api.test", std::nullopt, "0.1.46").error(),
            "install report rejected: 599 <unknown status code>");
  // A redirect counts as a refusal, not as success.
  r.status = 302;
  EXPECT_EQ(r.reporting->report_install("https://api.test", std::nullopt, "0.1.46").error(),
            "install report rejected: 302 Found");
  // No response at all reads "failed" instead of "rejected", followed by the transport's own text.
  // status is still 302 but plays no part now.
  r.fail_with = "Couldn't connect to server";
  EXPECT_EQ(r.reporting->report_install("https://api.test", std::nullopt, "0.1.46").error(),
            "install report failed: Couldn't connect to server");

  r.fail_with.reset();
  // A success need not be 200, and an empty 204 is enough to store the time.
  r.status = 204;
  ASSERT_TRUE(r.reporting->report_install("https://api.test", std::nullopt, "0.1.46"));
  // Five sends: the 500, 599 and 302 answers, the connection failure and the final 204.
  ASSERT_EQ(r.sent.size(), 5u);
  for (const auto& s : r.sent) EXPECT_EQ(s.body, install_report_body(S(id), "0.1.46", std::nullopt)) << "one id throughout";
  EXPECT_EQ(r.saved(), S(id, "1700000000"));
}

TEST(InstallReporting, IdentifyOnlyWhenSignedInAndOnce) {
  Reporting r("install-identify");
  // Signed out: nothing sent, nothing stored, not even a fresh id.
  ASSERT_TRUE(r.reporting->identify_install("https://api.test", kSignedOut));
  EXPECT_TRUE(r.sent.empty());
  EXPECT_FALSE(std::filesystem::exists(r.file()));

  r.status = 401;
  // Two trailing slashes on the base here, one form of the same address the calls below use.
  EXPECT_EQ(r.reporting->identify_install("https://api.test//", kSignedIn).error(),
            "install identify rejected: 401 Unauthorized");
  EXPECT_FALSE(std::filesystem::exists(r.file())) << "a fresh id is stored only after a successful identification";
  r.fail_with = "Timeout was reached";
  EXPECT_EQ(r.reporting->identify_install("https://api.test", kSignedIn).error(),
            "install identify failed: Timeout was reached");

  r.fail_with.reset();
  r.status = 200;
  ASSERT_TRUE(r.reporting->identify_install("https://api.test", kSignedIn));
  const auto saved = r.saved();
  ASSERT_TRUE(saved);
  // Identifying stores the id with its own time only. The reported time stays absent, so the
  // install does not pass for reported.
  EXPECT_EQ(*saved, S(saved->install_id, std::nullopt, "1700000000"));
  const auto& last = r.sent.back();
  EXPECT_EQ(last.url, "https://api.test/desktop/installed/identify");
  // The token from the lookup goes out as a bearer header, which the plain report does not carry.
  EXPECT_EQ(last.headers, (http::Headers{{"Content-Type", "application/json"}, {"Authorization", "Bearer at-1"}}));
  EXPECT_EQ(last.body, install_identify_body(*saved));

  // The number of sends so far includes the two failed attempts, so the check is that it does not
  // grow, not that it is 1.
  const auto before = r.sent.size();
  ASSERT_TRUE(r.reporting->identify_install("https://api.test", kSignedIn));
  EXPECT_EQ(r.sent.size(), before);
}

// The page starts both at nearly the same moment on a first run: one id reaches the API,
// and neither time is lost.
TEST(InstallReporting, ReportAndIdentifyAtOnceShareOneIdAndKeepBothTimes) {
  Reporting r("install-together");
  // The async policy gives each call a thread of its own; the default policy could defer one until
  // get() and hide a race.
  auto report = std::async(std::launch::async, [&] { return r.reporting->report_install("https://api.test", "en", "1"); });
  auto identify = std::async(std::launch::async, [&] { return r.reporting->identify_install("https://api.test", kSignedIn); });
  ASSERT_TRUE(report.get());
  ASSERT_TRUE(identify.get());
  // Both futures are finished by now, so sent can be read without the mutex. Which request came
  // first is not fixed, and the checks below hold for either order.
  ASSERT_EQ(r.sent.size(), 2u);
  const auto saved = r.saved();
  ASSERT_TRUE(saved);
  // If one call wrote back a state it had read before the other saved, one of the two times would
  // be missing here.
  EXPECT_EQ(*saved, S(saved->install_id, "1700000000", "1700000000"));
  for (const auto& s : r.sent) EXPECT_NE(s.body.find(saved->install_id), std::string::npos) << s.body;
}

// A file whose id is none the program makes, even with both times, holds no identity: a
// fresh id is saved and reported, then identified.
TEST(InstallReporting, AnIdThatIsNoVersionFourUuidIsReplacedAndReported) {
  for (const std::string bad : {"", "not-a-uuid", "0F8FAD5B-D9CB-469F-A165-70867728950E"}) {
    Reporting r("install-bad-id");
    std::filesystem::create_directories(r.dir);
    // The planted times differ from the fixture's clock, so a time carried over from the old file
    // would show up as 1600000000.
    write_file(r.file(), serialize_install_state(S(bad, "1600000000", "1600000000")));
    ASSERT_TRUE(r.reporting->report_install("https://api.test", std::nullopt, "0.1.46")) << bad;
    ASSERT_EQ(r.sent.size(), 1u) << bad;
    const auto saved = r.saved();
    ASSERT_TRUE(saved) << bad;
    EXPECT_TRUE(is_install_id(saved->install_id)) << saved->install_id;
    // Both old times go with the old id. Had the reported time been kept, the new id would never
    // have been sent.
    EXPECT_EQ(*saved, S(saved->install_id, "1700000000"));
    EXPECT_EQ(r.sent[0].body, install_report_body(S(saved->install_id), "0.1.46", std::nullopt));
    // The planted identified time must not hold this back, so a second request is expected, under
    // the id that was just reported.
    ASSERT_TRUE(r.reporting->identify_install("https://api.test", kSignedIn));
    ASSERT_EQ(r.sent.size(), 2u);
    EXPECT_EQ(r.sent[1].body, install_identify_body(S(saved->install_id)));
  }
}

TEST(InstallReporting, UnusableFilesGiveAFreshIdentity) {
  Reporting r("install-unusable");
  std::filesystem::create_directories(r.dir);
  // The third text holds a valid id beside a numeric time. The file is rejected as a whole, which
  // is why the loaded id must differ from kId.
  for (const std::string& text : std::vector<std::string>{"{}", "not json", "{\"installId\":\"" + kId + "\",\"reportedAt\":5}"}) {
    write_file(r.file(), text);
    // Loading hands out a new id without saving it; writing is left to the report and identify
    // calls.
    const auto state = r.reporting->load_install_state();
    ASSERT_TRUE(state);
    EXPECT_NE(state->install_id, kId);
    EXPECT_TRUE(is_install_id(state->install_id));
    EXPECT_EQ(state->reported_at, std::nullopt);
    EXPECT_EQ(read_file(r.file()), text) << "loading writes nothing";
  }
  // A file larger than any install.json is not read.
  write_file(r.file(), R"({"installId":")" + kId + R"(",")" + std::string(kMaxInstallFileBytes, 'x') + R"(":1})");
  // The oversized text is otherwise acceptable: a valid id and one unknown member, which the
  // reader would ignore. Only its size explains why kId is not returned.
  EXPECT_NE(r.reporting->load_install_state()->install_id, kId);
  // A directory in its place cannot be replaced: the save fails with its path.
  std::filesystem::remove(r.file());
  // The child keeps the directory from being empty, so a plain remove could not clear the way
  // either.
  std::filesystem::create_directories(r.file() / "inner");
  auto refused = r.reporting->report_install("https://api.test", std::nullopt, "1");
  ASSERT_FALSE(refused);
  // A position of 0 means the message starts with this prefix. The system's reason after it is
  // left open.
  EXPECT_EQ(refused.error().rfind("could not write " + r.file().string() + ": ", 0), 0u) << refused.error();
  // The id is saved ahead of the request, so a failed save ends the report with nothing sent. An
  // id that could not be kept never reaches the endpoint.
  EXPECT_TRUE(r.sent.empty());
}

TEST(InstallReporting, DirectoryErrors) {
  ScratchDir scratch("install-dirs");
  InstallOptions none;
  // No data directory at all is reported as an error that names both places it could have come
  // from.
  none.data_dir = [] { return std::optional<std::filesystem::path>(); };
  InstallReporting without(std::move(none));
  EXPECT_EQ(without.report_install("https://api.test", std::nullopt, "1").error(),
            "no app data dir: neither XDG_DATA_HOME nor a home directory is set");

  // A file where a parent directory should be.
  write_file(scratch.path() / "data", "x");
  InstallOptions blocked;
  const auto dir = scratch.path() / "data" / "com.vexaro.desktop";
  blocked.data_dir = [dir] { return std::optional(dir); };
  InstallReporting in_the_way(std::move(blocked));
  // Asking for the path also creates its directory. Here data is a regular file, so creating a
  // directory below it fails with ENOTDIR, which is 20 on Linux.
  EXPECT_EQ(in_the_way.install_state_path().error(), "could not create " + dir.string() + ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace vexaro::install
