// The sign-in against a loopback authority over real HTTP and HTTPS: the token client's
// answers, certificate checks, and a whole sign-in, refresh and sign-out through a fake
// browser.
#include <httplib.h>

#include <gtest/gtest.h>

#include <thread>

#include "auth/redirect_listener.h"
#include "auth/session.h"
#include "auth/token_client.h"
#include "fake_authority.h"
#include "fakes/fake_auth.h"

namespace vexaro::auth {
namespace {

using testing::AuthHarness;
using testing::FakeAuthority;
using testing::TestPki;

// Holds one set of test certificates for the whole suite, made before the first test and deleted
// after the last. Each test starts its own fake authority.
class AuthOverHttp : public ::testing::Test {
 protected:
  // Loopback is exempted from proxies under both spellings of the variable, so a proxy set in the
  // environment does not take these requests from clients that honour it.
  static void SetUpTestSuite() {
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    pki_ = new TestPki();
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  static TestPki* pki_;
};
TestPki* AuthOverHttp::pki_ = nullptr;

// The order of the pairs matters: the encoded body is compared as one string in TokenAnswers.
const FormPairs kRefreshForm = {{"grant_type", "refresh_token"}, {"client_id", kClientId}, {"refresh_token", "rt"}};

// The clock is fixed at 1000, so an expiry can be checked exactly: an answer with expires_in 60
// must give 1060.
TokenResult post_refresh(const std::string& authority, const http::Options& options = {}) {
  return request_tokens({authority, kClientId}, kRefreshForm, options, [] { return std::uint64_t{1000}; });
}

// Checks how each kind of answer maps to an error text and a retryable flag, then a good answer,
// then a port without a listener. Of the failures here only the 400 is final; the 503, the
// redirect, the unreadable bodies and the failed connection may be retried.
TEST_F(AuthOverHttp, TokenAnswers) {
  FakeAuthority fake;
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string location;
    std::string message;
    bool retryable;
  };
  // The expected texts are exact, positions included. In the repeated-member body the second
  // "access_token" spans columns 21 to 34 and its value "b" columns 36 to 38, so the duplicate is
  // reported at column 38, where that value ends.
  const Case cases[] = {
      {"refused", 400, R"({"error":"invalid_grant","error_description":"Token is not active"})", "",
       R"(Keycloak rejected the token request (400 Bad Request): {"error":"invalid_grant","error_description":"Token is not active"})",
       false},
      {"unavailable", 503, "busy", "", "Keycloak rejected the token request (503 Service Unavailable): busy", true},
      {"redirect is not followed", 302, "", "/elsewhere", "Keycloak rejected the token request (302 Found): ", true},
      {"not JSON", 200, "<html>", "",
       "Could not parse the token response: parse error at line 1, column 1: syntax error while parsing value - "
       "invalid literal; last read: '<'",
       true},
      {"repeated member", 200, R"({"access_token":"a","access_token":"b"})", "",
       "Could not parse the token response: duplicate field `access_token` at line 1 column 38", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One answer is queued for each request, so the cases can share a single server.
    fake.queue_token_answer(c.status, c.body, "application/json", {}, c.location);
    const auto result = post_refresh(fake.authority());
    const auto* error = std::get_if<TokenRequestError>(&result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message, c.message);
    EXPECT_EQ(error->retryable, c.retryable);
  }
  // The 302 case named this path in its Location, so a request for it would mean that the client
  // had followed the redirect.
  for (const auto& path : fake.paths()) EXPECT_NE(path, "/elsewhere");
  EXPECT_EQ(fake.token_bodies().back(), "grant_type=refresh_token&client_id=vexaro-cloud-editor&refresh_token=rt");

  // The extra "unknown" member must not make the answer fail.
  fake.queue_token_answer(200, R"({"access_token":"a","refresh_token":"r","expires_in":60,"unknown":{"x":1}})");
  const auto ok = post_refresh(fake.authority());
  ASSERT_TRUE(std::holds_alternative<AuthSession>(ok));
  EXPECT_EQ(std::get<AuthSession>(ok).expires_at, 1060u);

  // Nobody listening.
  std::uint16_t closed_port;
  {
    // Port 0 lets the system choose a free port. The probe is gone at the end of the block, which
    // leaves a port number that was free a moment ago.
    auto probe = LoopbackListener::bind(0);
    closed_port = probe->port();
  }
  const auto unreachable = post_refresh("http://127.0.0.1:" + std::to_string(closed_port) + "/realms/vexaro");
  const auto* error = std::get_if<TokenRequestError>(&unreachable);
  ASSERT_NE(error, nullptr);
  // rfind with position 0 is a prefix test; the rest of the message is left open because it
  // carries the transport's own detail.
  EXPECT_EQ(error->message.rfind("Could not reach Keycloak: ", 0), 0u) << error->message;
  EXPECT_TRUE(error->retryable);
}

// Each case runs a TLS server with a different certificate and differs in whether the client is
// given the test CA. A refused certificate must look like an unreachable server, and be retryable,
// rather than like a rejected token request.
TEST_F(AuthOverHttp, CertificatesAreChecked) {
  struct Case {
    const char* name;
    testing::TlsFiles server;
    bool trust_test_ca;
    bool accepted;
  };
  const Case cases[] = {
      {"test CA trusted", pki_->server("good", "IP:127.0.0.1"), true, true},
      {"test CA not trusted", pki_->server("good2", "IP:127.0.0.1"), false, false},
      {"certificate for another host", pki_->server("other", "DNS:elsewhere.test"), true, false},
      {"self-signed", pki_->self_signed("self"), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAuthority fake(c.server);
    // A good answer waits in every case, so a failure can come only from the connection.
    fake.queue_token_answer(200, R"({"access_token":"a"})");
    http::Options options;
    if (c.trust_test_ca) options.ca_file = pki_->ca_file();
    const auto result = post_refresh(fake.authority(), options);
    if (c.accepted) {
      EXPECT_TRUE(std::holds_alternative<AuthSession>(result));
      EXPECT_EQ(fake.token_bodies().size(), 1u);
    } else {
      const auto* error = std::get_if<TokenRequestError>(&result);
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->message.rfind("Could not reach Keycloak: ", 0), 0u) << error->message;
      EXPECT_TRUE(error->retryable);
      // An empty list shows that the handshake failed before the form, with its refresh token, was
      // sent.
      EXPECT_TRUE(fake.token_bodies().empty());
    }
  }
}

// Follows the authorization URL that the program opened, as a browser would, and
// returns the page that the redirect listener answered with.
std::string browse(AuthHarness& h, const FakeAuthority& fake, const std::string& ca_file) {
  // The program opens the browser from the main thread, which this thread plays.
  for (int i = 0; i < 1000 && h.platform.opened().empty(); ++i) {
    // Work queued for the main thread runs only when drained here. The loop gives up after 1000
    // rounds of 10 ms, about ten seconds.
    h.platform.drain_main();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (h.platform.opened().empty()) return "<nothing opened>";
  const std::string url = h.platform.opened().back();
  const std::string origin = fake.origin();
  // Problems come back as text in angle brackets, so the caller's check on the page title fails
  // and prints the reason.
  if (url.rfind(origin, 0) != 0) return "<opened another origin: " + url + ">";
  httplib::SSLClient authority("127.0.0.1", std::stoi(origin.substr(origin.rfind(':') + 1)));
  authority.set_ca_cert_path(ca_file.c_str());
  authority.enable_server_certificate_verification(true);
  authority.set_url_encode(false);  // send the URL exactly as the program built it
  const auto login = authority.Get(url.substr(origin.size()).c_str());
  if (!login) return "<authority unreachable>";
  if (login->status != 302) return "<authority answered " + std::to_string(login->status) + ": " + login->body + ">";
  // The client does not follow redirects by default, so the Location is taken apart here and
  // requested from the listener over plain HTTP.
  const auto target = parse_url(login->get_header_value("Location"));
  httplib::Client loopback("127.0.0.1", *target->port);
  const auto page = loopback.Get((target->path + "?" + target->query.value_or("")).c_str());
  return page ? page->body : "<listener unreachable>";
}

// Walks one account through its whole life. The refresh token's number shows each step: refresh-2
// after sign-in, refresh-3 after the refresh, and nothing in the store after sign-out.
TEST_F(AuthOverHttp, SignInRefreshAndSignOut) {
  FakeAuthority fake(pki_->server("auth", "IP:127.0.0.1"));
  fake.set_user({{"email", "ada@vexaro.test"}, {"preferred_username", "ada"}, {"sub", "u-1"}});
  std::vector<std::uint16_t> ports;
  {
    // Both listeners are open at the same time, so the two ports differ; both are released at the
    // end of the block for the sign-in to bind.
    auto a = LoopbackListener::bind(0), b = LoopbackListener::bind(0);
    ports = {a->port(), b->port()};
  }
  fake.allow_ports(ports);
  AuthOptions options;
  options.loopback_ports = ports;
  options.http.ca_file = pki_->ca_file();
  AuthHarness h(std::move(options), /*scripted_endpoints=*/false);
  fw::CommandTable table;
  register_commands(table);
  // The responder is shared between the call and the test, so a caller may wait for the answer at
  // once or later.
  auto run = [&](const std::string& command, json args = json::object()) {
    auto responder = std::make_shared<testing::RecordingResponder>();
    fw::Invoke call{"main", command, std::move(args), responder};
    fw::invoke_handler(h.app, table, call);
    return responder;
  };

  EXPECT_EQ(run("configure_auth", {{"authority", fake.authority()}, {"clientId", kClientId}})->wait(),
            R"(ok:{"signedIn":false,"email":null,"name":null})");

  // Not waited for yet: the sign-in needs browse() to run the main-thread work and visit the
  // redirect address, so waiting here would block.
  auto signing_in = run("sign_in");
  const std::string page = browse(h, fake, pki_->ca_file());
  EXPECT_NE(page.find("<title>Signed in to Vexaro</title>"), std::string::npos) << page.substr(0, 300);
  EXPECT_EQ(signing_in->wait(), R"(ok:{"signedIn":true,"email":"ada@vexaro.test","name":"ada"})");
  EXPECT_EQ(fake.violations(), std::vector<std::string>{});
  const std::string account = fake.authority() + "|" + kClientId;
  EXPECT_EQ(h.store->item(account), "refresh-2");

  // The access token is the platform API's bearer token.
  httplib::SSLClient api("127.0.0.1", std::stoi(fake.origin().substr(fake.origin().rfind(':') + 1)));
  api.set_ca_cert_path(pki_->ca_file().c_str());
  const auto user = api.Get("/users/getUser", {{"Authorization", "Bearer " + h.state->session()->access_token}});
  ASSERT_TRUE(user);
  EXPECT_EQ(user->status, 200);

  // Near its expiry the session is refreshed with the refresh grant; the token rotates.
  h.now += 250;
  // The refresh runs on a thread of its own; the join makes sure it has finished before the checks
  // below.
  std::thread([&] { restore_or_refresh_session(h.app, *h.state); }).join();
  EXPECT_EQ(h.state->session()->refresh_token, "refresh-3");
  EXPECT_EQ(h.store->item(account), "refresh-3");
  EXPECT_EQ(fake.violations(), std::vector<std::string>{});

  EXPECT_EQ(run("sign_out")->wait(), R"(ok:{"signedIn":false,"email":null,"name":null})");
  // Sign-out must send the rotated token, not the one that the sign-in returned.
  EXPECT_EQ(fake.logout_bodies(), std::vector<std::string>{"client_id=vexaro-cloud-editor&refresh_token=refresh-3"});
  EXPECT_FALSE(h.store->item(account));
  EXPECT_EQ(fake.violations(), std::vector<std::string>{});

  // A later run restores from the keychain; a token the authority no longer knows is
  // dropped without a word.
  h.store->put(account, "refresh-3");
  EXPECT_EQ(run("configure_auth", {{"authority", fake.authority()}, {"clientId", kClientId}})->wait(),
            R"(ok:{"signedIn":false,"email":null,"name":null})");
  // The rejected token must leave both the store and the pending restore, or a later attempt would
  // send it again.
  EXPECT_FALSE(h.store->item(account));
  EXPECT_FALSE(h.state->pending_restore());
}

// Stopping during a restore must neither create a session nor lose the token, which stays pending
// because the authority never refused it.
TEST_F(AuthOverHttp, StopAbandonsARequestInFlight) {
  FakeAuthority fake;
  // The answer is held back for 20 seconds, which leaves time to stop while the request is open.
  fake.queue_token_answer(200, R"({"access_token":"late"})", "application/json", std::chrono::seconds(20));
  AuthHarness h({}, /*scripted_endpoints=*/false);
  h.configure(fake.authority());
  h.state->set_pending_restore("p");
  std::thread restore([&] { restore_or_refresh_session(h.app, *h.state); });
  // Without this wait, stop() could run before the request was sent and the test would miss the
  // case it is for.
  ASSERT_TRUE(fake.wait_for_token_requests(1));
  h.state->stop();
  restore.join();
  EXPECT_FALSE(h.state->session());
  EXPECT_EQ(h.state->pending_restore(), "p");
}

}  // namespace
}  // namespace vexaro::auth
