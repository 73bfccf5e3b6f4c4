// Restore, refresh, configuration and sign-out against a scripted token endpoint and an
// in-memory keyring, with the clock in the test's hand.
#include <gtest/gtest.h>

#include <thread>

#include "auth/session.h"
#include "auth/tabs_access.h"
#include "fakes/fake_auth.h"

namespace vexaro::auth {
namespace {

using testing::AuthHarness;
using testing::make_session;

const std::string kAuthority = "https://auth.vexaro.test/realms/vexaro";
// The keyring item is keyed by authority and client id joined with a bar, so changing either one
// leads to a different item. The tests spell the key out to pin that format.
const std::string kAccount = kAuthority + "|" + kClientId;

FormPairs refresh_form(const std::string& token) {
  return {{"grant_type", "refresh_token"}, {"client_id", kClientId}, {"refresh_token", token}};
}

// expires_at is an absolute time on the harness clock, not a lifetime. The claims are fixed so
// that such a session is announced exactly as kSignedIn.
AuthSession fresh(const std::string& access, std::optional<std::string> refresh, std::uint64_t expires_at) {
  return make_session(access, std::move(refresh), expires_at, json::parse(R"({"email":"ada@vexaro.test","name":"Ada"})"));
}

// The flag separates the two kinds of failure: false is a final refusal that discards the
// credentials, true a passing failure that leaves them for a later attempt.
TokenRequestError refused() { return {"Keycloak rejected the token request (400 Bad Request): invalid_grant", false}; }
TokenRequestError unavailable() { return {"Keycloak rejected the token request (503 Service Unavailable): ", true}; }

// Runs `fn` off the fake platform's main thread, as the task runtime would.
template <class F>
void off_main(F fn) {
  // Joins before returning, so the assertions after a call see its finished effects.
  std::thread(fn).join();
}

// Answers and events are compared as whole strings, so key order and the explicit nulls of the
// signed-out form matter.
constexpr const char* kSignedIn = R"({"signedIn":true,"email":"ada@vexaro.test","name":"Ada"})";
constexpr const char* kSignedOut = R"({"signedIn":false,"email":null,"name":null})";

// Each row sets up a session, a pending restore token or neither, gives at most one scripted
// answer and lists the complete state expected afterwards. The first two rows pin the threshold:
// 60 seconds left is still enough, 59 is not.
TEST(RestoreOrRefresh, StateTable) {
  const std::uint64_t now = AuthHarness::kStart;
  struct Case {
    const char* name;
    // Empty means that there is no session at all; a negative number means one that has already
    // expired.
    std::optional<std::int64_t> lifetime_left;  // a session expiring this many seconds from now
    bool session_has_refresh_token;
    std::optional<std::string> pending;
    std::optional<TokenResult> answer;  // none: no exchange may happen
    std::optional<std::string> access_after;
    // A refused restore token is dropped, while one that failed for a passing reason stays here
    // for the next check.
    std::optional<std::string> pending_after;
    std::optional<std::string> item_after;
    std::vector<std::string> mirrors;  // "set" or "remove"
    std::vector<std::string> events;
  };
  // Stored before each row and different from every token in use, so an untouched item can be told
  // from a rewritten or deleted one.
  const std::string item_before = "stored";
  const Case cases[] = {
      {"60 seconds left: no refresh", 60, true, {}, {}, "at0", {}, item_before, {}, {}},
      {"59 seconds left: refresh", 59, true, {}, TokenResult(fresh("at1", "rt1", now + 300)), "at1", {}, "rt1",
       {"set"}, {}},
      {"long expired: refresh", -100000, true, {}, TokenResult(fresh("at1", "rt1", now + 300)), "at1", {}, "rt1",
       {"set"}, {}},
      {"no refresh token: never refreshed", -100000, false, {}, {}, "at0", {}, item_before, {}, {}},
      {"refresh refused: signed out", 30, true, {}, TokenResult(refused()), {}, {}, {}, {"remove"}, {kSignedOut}},
      {"refresh fails otherwise: unchanged", 30, true, {}, TokenResult(unavailable()), "at0", {}, item_before, {}, {}},
      {"new session without refresh token deletes the item", 30, true, {},
       TokenResult(fresh("at1", std::nullopt, now + 300)), "at1", {}, {}, {"set"}, {}},
      {"restore succeeds", {}, false, "p", TokenResult(fresh("at1", "rt1", now + 300)), "at1", {}, "rt1", {"set"},
       {kSignedIn}},
      {"restore refused: credentials dropped silently", {}, false, "p", TokenResult(refused()), {}, {}, {}, {}, {}},
      {"restore fails otherwise: kept", {}, false, "p", TokenResult(unavailable()), {}, "p", item_before, {}, {}},
      {"nothing to restore", {}, false, {}, {}, {}, {}, item_before, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AuthHarness h;
    h.configure(kAuthority);
    h.store->put(kAccount, item_before);
    std::optional<std::string> used_token;
    if (c.lifetime_left) {
      // The sum is done in signed arithmetic because lifetime_left may be negative: -100000 puts
      // the expiry that many seconds before now.
      h.state->set_session(fresh("at0", c.session_has_refresh_token ? std::optional<std::string>("rt0") : std::nullopt,
                                 static_cast<std::uint64_t>(static_cast<std::int64_t>(now) + *c.lifetime_left)));
      // Only compared when the row has an answer, so it does no harm in the row whose session
      // carries no refresh token.
      used_token = "rt0";
    }
    if (c.pending) {
      h.state->set_pending_restore(*c.pending);
      used_token = *c.pending;
    }
    if (c.answer) h.tokens.answer(*c.answer);

    off_main([&] { restore_or_refresh_session(h.app, *h.state); });

    // Exactly one exchange with the expected token, or none. Comparing the whole list also catches
    // a repeated request.
    if (c.answer)
      EXPECT_EQ(h.tokens.forms(), std::vector<FormPairs>{refresh_form(*used_token)});
    else
      EXPECT_TRUE(h.tokens.forms().empty());
    const auto session = h.state->session();
    EXPECT_EQ(session ? std::optional<std::string>(session->access_token) : std::nullopt, c.access_after);
    EXPECT_EQ(h.state->pending_restore(), c.pending_after);
    EXPECT_EQ(h.store->item(kAccount), c.item_after);
    std::vector<std::string> mirrors;
    // A mirror is a piece of script text; it counts as "set" when it calls setItem and as "remove"
    // otherwise.
    for (const auto& m : h.mirrors()) mirrors.push_back(m.find("setItem") != std::string::npos ? "set" : "remove");
    EXPECT_EQ(mirrors, c.mirrors);
    EXPECT_EQ(h.events(), c.events);
  }
}

// With no authority configured there is nowhere to send the token, so even a waiting restore token
// must not cause a request.
TEST(RestoreOrRefresh, DoesNothingUnconfigured) {
  AuthHarness h;
  h.state->set_pending_restore("p");
  off_main([&] { restore_or_refresh_session(h.app, *h.state); });
  EXPECT_TRUE(h.tokens.forms().empty());
}

// Runs a command as the page would and waits for its answer.
std::string call(AuthHarness& h, const std::string& command, json args = json::object()) {
  // Goes through the real command table and handler, so argument parsing and the "ok:" or "err:"
  // prefix of the answer are tested too. wait() blocks until the command has answered, so a
  // command stalled on a held token endpoint would stall the test here.
  fw::CommandTable table;
  register_commands(table);
  auto responder = std::make_shared<testing::RecordingResponder>();
  fw::Invoke invoke{"main", command, std::move(args), responder};
  EXPECT_TRUE(fw::invoke_handler(h.app, table, invoke));
  return responder->wait();
}

json configure_args(const std::string& authority, const std::string& client_id) {
  return json{{"authority", authority}, {"clientId", client_id}};
}

TEST(ConfigureAuth, FirstCallRestoresTheStoredToken) {
  AuthHarness h;
  h.store->put(kAccount, "stored");
  h.tokens.answer(fresh("at1", "rt1", AuthHarness::kStart + 300));
  // The stored refresh token is exchanged before the command answers, which is why the answer
  // already says signed in and the item already holds the rotated token.
  EXPECT_EQ(call(h, "configure_auth", configure_args(kAuthority, kClientId)), std::string("ok:") + kSignedIn);
  EXPECT_EQ(h.tokens.forms(), std::vector<FormPairs>{refresh_form("stored")});
  EXPECT_EQ(h.store->item(kAccount), "rt1");
  // One event from the restore, one from configure_auth itself.
  EXPECT_EQ(h.events(), (std::vector<std::string>{kSignedIn, kSignedIn}));
  ASSERT_FALSE(h.mirrors().empty());
  EXPECT_NE(h.mirrors().back().find("setItem"), std::string::npos);
}

TEST(ConfigureAuth, WhileSignedIn) {
  AuthHarness h;
  h.configure(kAuthority, kClientId);
  h.state->set_session(fresh("at0", "rt0", AuthHarness::kStart + 3600));
  // Sits under the key of the new client id, so a needless lookup would find something. The count
  // checked below stays at 0 despite this put, so the test's own setup is not counted.
  h.store->put(kAuthority + "|other-client", "never read");

  // Same authority, new client id: still signed in, keychain not read, event all the same.
  EXPECT_EQ(call(h, "configure_auth", configure_args(kAuthority, "other-client")), std::string("ok:") + kSignedIn);
  EXPECT_EQ(h.store->calls(), 0);
  EXPECT_EQ(h.state->config()->client_id, "other-client");
  EXPECT_EQ(h.events(), std::vector<std::string>{kSignedIn});

  // Another authority: signed out; its own item is read, the old one stays.
  h.store->put(kAccount, "old account");
  // Only the authority changes the outcome here: the client id returns to the original one, yet
  // the session must go because it belongs to another authority.
  const std::string other = "https://auth.other.test/realms/vexaro";
  EXPECT_EQ(call(h, "configure_auth", configure_args(other, kClientId)), std::string("ok:") + kSignedOut);
  EXPECT_FALSE(h.state->session());
  EXPECT_EQ(h.store->item(kAccount), "old account");
  EXPECT_TRUE(h.tokens.forms().empty());  // nothing stored for the new account
  EXPECT_EQ(h.events().back(), kSignedOut);
}

TEST(ConfigureAuth, MissingArgumentIsRefused) {
  AuthHarness h;
  // rfind with position 0 is a prefix test: the answer must begin with "err:", whatever message
  // follows.
  EXPECT_EQ(call(h, "configure_auth", json{{"authority", kAuthority}}).rfind("err:", 0), 0u);
  // A refused call must leave no half-set configuration behind.
  EXPECT_FALSE(h.state->config());
}

TEST(SignOut, ClosesEveryTabAndAnnouncesAfterTheLogout) {
  AuthHarness h;
  int closed = 0;
  // The first callback closes the tabs; the other two stay empty, as this path is not expected to
  // need them.
  h.app.manage(std::make_shared<TabsAccess>(TabsAccess{[&](fw::App&) { ++closed; }, {}, {}}));
  h.configure(kAuthority);
  h.state->set_session(fresh("at0", "rt0", AuthHarness::kStart + 3600));
  h.store->put(kAccount, "rt0");

  EXPECT_EQ(call(h, "sign_out"), std::string("ok:") + kSignedOut);
  EXPECT_EQ(h.logouts(), (std::vector<FormPairs>{{{"client_id", kClientId}, {"refresh_token", "rt0"}}}));
  // Holds the number of events already emitted when each logout request arrived. A single 0 proves
  // that the page heard of the sign-out only after the request.
  EXPECT_EQ(h.events_at_logout(), std::vector<std::size_t>{0});
  EXPECT_EQ(h.events(), std::vector<std::string>{kSignedOut});
  EXPECT_FALSE(h.store->item(kAccount));
  EXPECT_EQ(closed, 1);
  ASSERT_EQ(h.mirrors().size(), 1u);
  EXPECT_NE(h.mirrors()[0].find("removeItem"), std::string::npos);

  // Signed out already: no logout request, but the item is deleted, tabs close, event.
  h.store->put(kAccount, "left over");
  EXPECT_EQ(call(h, "sign_out"), std::string("ok:") + kSignedOut);
  EXPECT_EQ(h.logouts().size(), 1u);
  EXPECT_FALSE(h.store->item(kAccount));
  EXPECT_EQ(closed, 2);
  EXPECT_EQ(h.events().size(), 2u);
}

// Ending the session directly, unlike the sign_out command, must not close tabs; it calls the
// third callback instead, once, and only after the session has been cleared.
TEST(SignOut, EndSessionLeavesTabsOpenSeedingNothing) {
  AuthHarness h;
  int closed = 0, forgotten = 0;
  h.app.manage(std::make_shared<TabsAccess>(TabsAccess{[&](fw::App&) { ++closed; }, {}, [&](fw::App&) {
                                                         // The session is gone before the tabs are told.
                                                         EXPECT_FALSE(h.state->session());
                                                         ++forgotten;
                                                       }}));
  h.configure(kAuthority);
  h.state->set_session(fresh("at0", "rt0", AuthHarness::kStart + 3600));
  off_main([&] { end_session(h.app, *h.state); });
  EXPECT_FALSE(h.state->session());
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(forgotten, 1);
  EXPECT_EQ(h.events(), std::vector<std::string>{kSignedOut});
}

// The refresh is caught in the middle of its exchange, the session ends, and only then does the
// new token arrive. That late success must not bring back the session, the pending token or the
// keyring item.
TEST(Races, SignOutDuringASlowRefreshEndsSignedOutWithoutItem) {
  AuthHarness h;
  h.configure(kAuthority);
  h.state->set_session(fresh("at0", "rt0", AuthHarness::kStart + 10));
  h.store->put(kAccount, "rt0");
  // Must come before the thread starts, or the exchange could finish before the sign-out.
  h.tokens.hold();
  h.tokens.answer(fresh("at1", "rt1", AuthHarness::kStart + 300));

  std::thread refresh([&] { restore_or_refresh_session(h.app, *h.state); });
  // Makes sure the old token has really been sent; otherwise end_session could run first and the
  // refresh would find nothing to do.
  ASSERT_TRUE(h.tokens.wait_for_calls(1));
  // Joined while the exchange is still held, so ending a session must not wait for a running
  // refresh; if it did, release() would never be reached.
  off_main([&] { end_session(h.app, *h.state); });
  h.tokens.release();
  refresh.join();

  EXPECT_FALSE(h.state->session());
  EXPECT_FALSE(h.state->pending_restore());
  EXPECT_FALSE(h.store->item(kAccount));
  EXPECT_EQ(h.events(), std::vector<std::string>{kSignedOut});
  ASSERT_FALSE(h.mirrors().empty());
  EXPECT_NE(h.mirrors().back().find("removeItem"), std::string::npos);
}

// A refresh token may be spent only once. The second caller has to wait and then look at the state
// again: it finds at1 with 30 seconds left, below the limit of 60, and so spends rt1 rather than
// rt0.
TEST(Races, TwoRefreshesNeverSpendTheSameToken) {
  AuthHarness h;
  h.configure(kAuthority);
  h.state->set_session(fresh("at0", "rt0", AuthHarness::kStart + 10));
  h.tokens.hold();
  // The first answer is short-lived again, so the second check refreshes too.
  h.tokens.answer(fresh("at1", "rt1", AuthHarness::kStart + 30));
  h.tokens.answer(fresh("at2", "rt2", AuthHarness::kStart + 300));

  std::thread a([&] { restore_or_refresh_session(h.app, *h.state); });
  ASSERT_TRUE(h.tokens.wait_for_calls(1));
  std::thread b([&] { restore_or_refresh_session(h.app, *h.state); });
  // Gives the second thread time to reach the exchange if nothing holds it back.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(h.tokens.forms().size(), 1u);  // the second waits for the first
  h.tokens.release();
  a.join();
  b.join();

  // The order matters too: rt1 can only be sent after the first answer has been stored.
  EXPECT_EQ(h.tokens.forms(), (std::vector<FormPairs>{refresh_form("rt0"), refresh_form("rt1")}));
  EXPECT_EQ(h.state->session()->access_token, "at2");
  EXPECT_EQ(h.store->item(kAccount), "rt2");
}

// A restore token belongs to the authority it was read for. Its answer arrives after the switch
// and must neither sign the user in nor be stored under the new account.
TEST(Races, RestoreFromAnEarlierAuthorityIsDropped) {
  AuthHarness h;
  h.configure(kAuthority);
  h.state->set_pending_restore("p");
  h.tokens.hold();
  h.tokens.answer(fresh("at1", "rt1", AuthHarness::kStart + 300));
  std::thread restore([&] { restore_or_refresh_session(h.app, *h.state); });
  ASSERT_TRUE(h.tokens.wait_for_calls(1));
  // A new authority arrives while the old token is being exchanged.
  fw::CommandTable table;
  // Invoked by hand instead of through call(), which would wait for the answer before the held
  // exchange is released.
  register_commands(table);
  auto responder = std::make_shared<testing::RecordingResponder>();
  fw::Invoke invoke{"main", "configure_auth", configure_args("https://auth.other.test/realms/vexaro", kClientId),
                    responder};
  fw::invoke_handler(h.app, table, invoke);
  h.tokens.release();
  restore.join();
  // Signed out, because the keyring has no item for the new authority and the earlier answer is
  // discarded.
  EXPECT_EQ(responder->wait(), std::string("ok:") + kSignedOut);
  EXPECT_FALSE(h.state->session());
  EXPECT_FALSE(h.store->item("https://auth.other.test/realms/vexaro|" + std::string(kClientId)));
}

TEST(RefreshThread, ChecksPeriodicallyAndStops) {
  AuthOptions options;
  // Real time between checks, while token expiry follows the harness clock. The expiries of 10 and
  // 20 seconds are both under the limit, so two checks refresh; 3600 then ends the series.
  options.refresh_period = std::chrono::milliseconds(10);
  AuthHarness h(std::move(options));
  h.configure(kAuthority);
  h.state->set_session(fresh("at0", "rt0", AuthHarness::kStart + 10));
  h.tokens.answer(fresh("at1", "rt1", AuthHarness::kStart + 20));
  h.tokens.answer(fresh("at2", "rt2", AuthHarness::kStart + 3600));

  start_token_refresh_thread(h.app);
  // Returns once the second request has been made, which can be before its answer is stored.
  // Stopping the thread first is what makes the reads below reliable.
  ASSERT_TRUE(h.tokens.wait_for_calls(2));
  stop_token_refresh(h.app);  // joins the thread
  const auto calls = h.tokens.forms().size();
  EXPECT_EQ(h.state->session()->access_token, "at2");
  // Five periods long, so a thread still running would have had several chances to check again.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(h.tokens.forms().size(), calls);
}

}  // namespace
}  // namespace vexaro::auth
