// The install report and identification commands over real HTTP against the loopback
// platform API (the fake authority's install endpoints).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "auth/auth_state.h"
#include "config/permissions.h"
#include "fake_authority.h"
#include "fakes/app_fixture.h"
#include "fakes/fake_platform.h"
#include "framework/commands.h"
#include "install/install.h"

namespace vexaro::install {
namespace {

using testing::FakeAuthority;

// Reads in binary mode so that comparisons see the exact bytes on disk. A file that can't be
// opened gives an empty string, not an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A port nothing listens on: bound, then closed again.
int closed_port() {
  // Port 0 by default, so the system picks a free one. The destructor runs only after the number
  // has been taken from the origin.
  FakeAuthority gone;
  const std::string origin = gone.origin();
  return std::stoi(origin.substr(origin.rfind(':') + 1));
}

// Runs the install commands in process through the command table, with only the HTTP side going to
// a real server. gtest builds a new fixture for each test, so sign-in state does not carry over
// between tests.
class InstallOverHttp : public ::testing::Test {
 protected:
  // Keeps loopback requests away from a proxy set in the environment. Both spellings are set
  // because HTTP clients differ in which one they read.
  static void SetUpTestSuite() {
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  }

  InstallOverHttp()
      : scratch_("install-http"),
        policy_(config::build_access_policy()),
        app_(platform_, {"Vexaro", "0.1.46", "com.vexaro.desktop", "1.0.0"}, policy_) {
    // The fixture and the app share this object, so a later sign_in() is seen by commands that
    // look up the managed state.
    auth_ = std::make_shared<auth::AuthState>();
    app_.manage(auth_);
    InstallOptions options;
    options.data_dir = [dir = data_dir()] { return std::optional(dir); };
    app_.manage(std::make_shared<InstallReporting>(std::move(options)));
    register_commands(table_);
  }

  std::filesystem::path data_dir() const { return scratch_.path() / "com.vexaro.desktop"; }
  std::string file() const { return read_file(data_dir() / "install.json"); }
  // Needs a saved, parsable state file: the result is dereferenced unchecked, so call it only
  // after a report has written one.
  std::string install_id() const { return parse_install_state(file())->install_id; }

  // Blocks until the command has answered and returns the outcome as text: "ok:" or "err:"
  // followed by the payload.
  std::string call(const std::string& command, json args) {
    auto responder = std::make_shared<testing::RecordingResponder>();
    fw::Invoke invoke{"main", command, std::move(args), responder};
    EXPECT_TRUE(fw::invoke_handler(app_, table_, invoke));
    return responder->wait();
  }

  void sign_in(const std::string& access_token) {
    auth::AuthSession session;
    session.access_token = access_token;
    session.token_type = "Bearer";
    auth::replace_session(*auth_, session);
  }

  // Members are built in this order: app_ takes platform_ and policy_ in its constructor, so both
  // must stay declared before it.
  testing::ScratchDir scratch_;
  testing::FakePlatform platform_;
  fw::AccessPolicy policy_;
  fw::App app_;
  std::shared_ptr<auth::AuthState> auth_;
  fw::CommandTable table_;
};

TEST_F(InstallOverHttp, ReportThenIdentifyEachSentOnce) {
  FakeAuthority api;
  // The page's base with trailing slashes, and without a locale.
  EXPECT_EQ(call("report_install", {{"apiBase", api.origin() + "//"}}), "ok:null");
  // Read after the first report, which creates the file; both request bodies and the final state
  // are checked against this id.
  const std::string id = install_id();
  EXPECT_EQ(call("report_install", {{"apiBase", api.origin()}, {"locale", "fr-CA"}}), "ok:null");
  EXPECT_EQ(call("identify_install", {{"apiBase", api.origin()}}), "ok:null") << "signed out";

  sign_in("access-7");
  EXPECT_EQ(call("identify_install", {{"apiBase", api.origin() + "/"}}), "ok:null");
  EXPECT_EQ(call("identify_install", {{"apiBase", api.origin()}}), "ok:null");
  EXPECT_EQ(call("report_install", {{"apiBase", api.origin()}, {"locale", "fr-CA"}}), "ok:null");

  // Six commands leave two requests: the first report and the first identify after sign-in. The
  // signed-out identify and the three repeats answer "ok:null" without sending, even with a new
  // locale.
  const auto requests = api.install_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/desktop/installed");
  EXPECT_EQ(requests[0].content_type, "application/json");
  EXPECT_EQ(requests[0].authorization, "");
  // Compared as raw text, so key order matters too, and an omitted locale must appear as null.
  EXPECT_EQ(requests[0].body, R"({"installId":")" + id +
                                  R"(","platform":"linux","version":"0.1.46","osVersion":")" + std::string(kOsVersion) + R"(","locale":null})");
  EXPECT_EQ(requests[1].path, "/desktop/installed/identify");
  EXPECT_EQ(requests[1].content_type, "application/json");
  EXPECT_EQ(requests[1].authorization, "Bearer access-7");
  EXPECT_EQ(requests[1].body, R"({"installId":")" + id + R"("})");

  const auto saved = parse_install_state(file());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->install_id, id);
  ASSERT_TRUE(saved->reported_at && saved->identified_at);
  // Serializing the parsed state must reproduce the file byte for byte.
  EXPECT_EQ(file(), serialize_install_state(*saved));
  EXPECT_TRUE(api.violations().empty());
}

TEST_F(InstallOverHttp, StatusesAndUnreachableApi) {
  FakeAuthority api;
  sign_in("access-1");
  api.queue_install_status(500);
  EXPECT_EQ(call("report_install", {{"apiBase", api.origin()}, {"locale", "en"}}),
            "err:install report rejected: 500 Internal Server Error");
  api.queue_install_status(404);
  EXPECT_EQ(call("identify_install", {{"apiBase", api.origin()}}), "err:install identify rejected: 404 Not Found");
  // A refused request still leaves a state file with the id, but neither timestamp, so both
  // commands send again later.
  const auto after_refusals = parse_install_state(file());
  ASSERT_TRUE(after_refusals);
  EXPECT_FALSE(after_refusals->reported_at);
  EXPECT_FALSE(after_refusals->identified_at);

  const std::string unreachable = "http://127.0.0.1:" + std::to_string(closed_port());
  const auto failed = call("report_install", {{"apiBase", unreachable}, {"locale", "en"}});
  // Only the prefix is checked, as the rest describes the connection failure.
  EXPECT_EQ(failed.rfind("err:install report failed: ", 0), 0u) << failed;
  const auto identify_failed = call("identify_install", {{"apiBase", unreachable}});
  EXPECT_EQ(identify_failed.rfind("err:install identify failed: ", 0), 0u) << identify_failed;

  // Accepted statuses other than 200 count; the same id all along.
  api.queue_install_status(204);
  // Queued statuses are used one per request in order: the report gets 204 and identify gets 202.
  api.queue_install_status(202);
  EXPECT_EQ(call("report_install", {{"apiBase", api.origin()}, {"locale", "en"}}), "ok:null");
  EXPECT_EQ(call("identify_install", {{"apiBase", api.origin()}}), "ok:null");
  const auto requests = api.install_requests();
  // Two refused and two accepted requests; the two to the closed port never reached this server.
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& r : requests) EXPECT_NE(r.body.find(after_refusals->install_id), std::string::npos) << r.body;
  const auto saved = parse_install_state(file());
  EXPECT_TRUE(saved->reported_at && saved->identified_at);
}

TEST_F(InstallOverHttp, BadArguments) {
  EXPECT_EQ(call("report_install", json::object()),
            "err:invalid args `apiBase` for command `report_install`: command report_install missing required key apiBase");
  // rfind with position 0 is a starts-with test.
  EXPECT_EQ(call("report_install", {{"apiBase", "http://127.0.0.1:1"}, {"locale", 5}}).rfind("err:invalid args `locale`", 0),
            0u);
  EXPECT_EQ(call("identify_install", {{"apiBase", nullptr}}).rfind("err:invalid args `apiBase`", 0), 0u);
  // Arguments are rejected before any state is written, so a bad call creates no install id.
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "install.json"));
}

}  // namespace
}  // namespace vexaro::install
