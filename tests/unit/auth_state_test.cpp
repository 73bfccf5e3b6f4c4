// The sign-in state: the status pages see, the user record in local storage, and the
// keychain's failure path.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "auth/auth_state.h"
#include "auth/session.h"
#include "fakes/fake_auth.h"
#include "framework/embedded.h"

namespace vexaro::auth {
namespace {

using testing::AuthHarness;
using testing::make_session;

TEST(AuthStatus, SignedOutAndProfileChoices) {
  EXPECT_EQ(status_of(std::nullopt).to_json().dump(), R"({"signedIn":false,"email":null,"name":null})");
  struct Case {
    const char* name;
    json profile;
    std::string status;
  };
  // The name is the first string among name, preferred_username and given_name. A value of another
  // type is passed over, so the number 5 gives way to "ada", and an email of 7 becomes null. A
  // profile that is no object still counts as signed in, with both fields null.
  const Case cases[] = {
      {"email and name", json::parse(R"({"name":"Ada L","email":"ada@vexaro.test"})"),
       R"({"signedIn":true,"email":"ada@vexaro.test","name":"Ada L"})"},
      {"numeric name passes to preferred username",
       json::parse(R"({"name":5,"given_name":"Ada","preferred_username":"ada"})"),
       R"({"signedIn":true,"email":null,"name":"ada"})"},
      {"given name last", json::parse(R"({"given_name":"Ada","email":7})"),
       R"({"signedIn":true,"email":null,"name":"Ada"})"},
      {"profile not an object", json("ada@vexaro.test"), R"({"signedIn":true,"email":null,"name":null})"},
      {"profile an array", json::parse(R"([{"email":"a@b"}])"), R"({"signedIn":true,"email":null,"name":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(status_of(make_session("at", "rt", 1, c.profile)).to_json().dump(), c.status);
  }
}

TEST(OidcUserRecord, AscendingMembersNullsAndSortedProfile) {
  // The keys are deliberately out of order. The exact dump shows them sorted at each depth, also
  // in objects inside arrays: {"y":1,"x":2} comes out as {"x":2,"y":1}. Absent tokens are written
  // as null, not left out.
  auto session = make_session("at", std::nullopt, 1700000300,
                              json::parse(R"({"z":1,"email":"e","nested":{"b":[{"y":1,"x":2}],"a":null}})"));
  EXPECT_EQ(session_to_oidc_user(session).dump(),
            R"({"access_token":"at","expires_at":1700000300,"id_token":null,)"
            R"("profile":{"email":"e","nested":{"a":null,"b":[{"x":2,"y":1}]},"z":1},)"
            R"("refresh_token":null,"scope":"openid profile email","session_state":null,"token_type":"Bearer"})");

  session.refresh_token = "rt";
  session.id_token = "it";
  session.session_state = "ss";
  EXPECT_EQ(session_to_oidc_user(session)["refresh_token"], "rt");
  // The main window's copy never carries the refresh token.
  const json main = main_window_oidc_user(session);
  EXPECT_TRUE(main["refresh_token"].is_null());
  EXPECT_EQ(main["id_token"], "it");
  EXPECT_EQ(main["session_state"], "ss");
}

TEST(OidcUserRecord, ProductPagesAreSeededWithTheWholeRecord) {
  AuthHarness h;
  // A seed needs both a configuration, which supplies the key, and a session, which supplies the
  // record. The two refusals check one missing piece after the other.
  EXPECT_FALSE(product_page_seed(*h.state));
  h.configure("https://auth.vexaro.test/realms/vexaro", "vexaro-cloud-editor");
  EXPECT_FALSE(product_page_seed(*h.state));
  h.state->set_session(make_session("at", "rt", 5));
  const auto seed = product_page_seed(*h.state);
  ASSERT_TRUE(seed);
  EXPECT_EQ(seed->key, "oidc.user:https://auth.vexaro.test/realms/vexaro:vexaro-cloud-editor");
  // Unlike the main window's copy, the seed for product pages keeps the refresh token.
  EXPECT_EQ(json::parse(seed->record)["refresh_token"], "rt");
}

TEST(Mirroring, TheFixedScriptGetsKeyAndRecordAsJson) {
  // Quotes and a backslash would break out of a string literal if pasted in unescaped. The last
  // three bytes are U+2028, which older JavaScript engines took for a line end inside a string.
  const AuthConfig config{"https://a.test/\"quoted\\realm\xE2\x80\xA8", "cli\"ent"};
  const std::string key = "oidc.user:https://a.test/\"quoted\\realm\xE2\x80\xA8:cli\"ent";
  // The closing brackets end the function that the generated head opens, so the tail is everything
  // after the two constants.
  const std::string tail = std::string(generated::mirror_session_script()) + "\n})();";

  const auto removal = main_window_mirror_script(config, std::nullopt);
  ASSERT_TRUE(removal);
  // The last argument of dump makes it escape everything outside ASCII, so U+2028 appears as an
  // escape. A null record is how the script is told to remove the entry.
  EXPECT_EQ(*removal, "(function(){const __VEXARO_MIRROR_KEY__=" + json(key).dump(-1, ' ', true) +
                          ";const __VEXARO_MIRROR_RECORD__=null;" + tail);

  auto session = make_session("a\"t</script>", "rt", 9, json::parse(R"({"name":"x\"y"})"));
  const auto script = main_window_mirror_script(config, session);
  ASSERT_TRUE(script);
  // Nothing but the two JSON values stands before the fixed script, all in ASCII.
  ASSERT_EQ(script->substr(script->size() - tail.size()), tail);
  const auto args = testing::AuthHarness::mirror_arguments(*script);
  ASSERT_TRUE(args);
  EXPECT_EQ(args->first, key);
  // The record is encoded twice: the script receives a JSON string whose content is itself JSON,
  // the text local storage is to hold. So it is unwrapped as a string and parsed again.
  const json record = json::parse(args->second.get<std::string>());
  EXPECT_EQ(record["access_token"], "a\"t</script>");
  EXPECT_TRUE(record["refresh_token"].is_null());
  const std::string head = script->substr(0, script->size() - tail.size());
  // The cast matters because char may be signed, and bytes from 0x80 up would then be negative and
  // pass the comparison.
  EXPECT_TRUE(std::all_of(head.begin(), head.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));

  // A session text that is not UTF-8 gives no script at all.
  EXPECT_FALSE(main_window_mirror_script(config, make_session("a\xFF", "rt", 9)));
}

TEST(Mirroring, NothingBeforeConfigurationOrWithoutMainWindow) {
  AuthHarness h;
  // A session alone is not enough: without a configuration there is no key to store it under, so
  // no script is run.
  h.state->set_session(make_session("at", "rt", 9));
  mirror_session_to_main_window(h.app, *h.state);
  EXPECT_TRUE(h.mirrors().empty());

  testing::FakePlatform bare;
  const auto policy = config::build_access_policy();
  fw::App app(bare, {}, policy);
  mirror_session_to_main_window(app, *h.state);
  EXPECT_TRUE(bare.scripts().empty());

  // The same session, untouched since, is mirrored as soon as the configuration exists.
  h.configure();
  mirror_session_to_main_window(h.app, *h.state);
  ASSERT_EQ(h.mirrors().size(), 1u);
  EXPECT_NE(h.mirrors()[0].find("setItem"), std::string::npos);
}

TEST(Keychain, FirstFailureLogsOnceAndBypassesTheStore) {
  AuthHarness h;
  h.configure();
  const AuthConfig config = *h.state->config();
  // The keychain functions throw on the main thread, which here is the test's own, so the work
  // runs on a second thread. It is joined at once, which keeps the captured references valid.
  std::thread([&] {
    // Deleting an item that does not exist is silent.
    ::testing::internal::CaptureStderr();
    // An empty token asks for the stored item to be deleted.
    store_refresh_token(h.app, *h.state, config, std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(h.state->credential_store_unavailable());

    h.store->fail_with("The name org.freedesktop.secrets was not provided by any .service files");
    ::testing::internal::CaptureStderr();
    // This read meets the failure first, logs the line and marks the store unavailable. The write
    // after it adds no second line, as the exact comparison of the captured text shows.
    EXPECT_FALSE(read_refresh_token(h.app, *h.state, config));
    store_refresh_token(h.app, *h.state, config, std::string("rt"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[vexaro-desktop] credential store unavailable (The name org.freedesktop.secrets was not provided by "
              "any .service files); sign-in will not persist this session\n");
    EXPECT_TRUE(h.state->credential_store_unavailable());

    // From now on the store is not reached at all.
    const int calls = h.store->calls();
    // Write, delete and read are each tried once more. The call count stays the same, so they
    // return before reaching the store, and the read simply finds no token.
    store_refresh_token(h.app, *h.state, config, std::string("rt2"));
    store_refresh_token(h.app, *h.state, config, std::nullopt);
    EXPECT_FALSE(read_refresh_token(h.app, *h.state, config));
    EXPECT_EQ(h.store->calls(), calls);
  }).join();
}

TEST(Keychain, ItemIsPerAuthorityAndClient) {
  AuthHarness h;
  h.configure("https://auth.vexaro.test/realms/vexaro", "desk");
  std::thread([&] {
    store_refresh_token(h.app, *h.state, *h.state->config(), std::string("rt"));
  }).join();
  // The account name is authority and client id joined by '|', so deployments or clients do not
  // overwrite each other's token.
  EXPECT_EQ(h.store->item("https://auth.vexaro.test/realms/vexaro|desk"), "rt");
}

TEST(Keychain, RefusedOnTheMainThread) {
  AuthHarness h;  // the test's thread is the fake platform's main thread
  h.configure();
  // The check comes before any access, as the call count of zero confirms for both functions.
  EXPECT_THROW(store_refresh_token(h.app, *h.state, *h.state->config(), std::nullopt), std::logic_error);
  EXPECT_THROW(read_refresh_token(h.app, *h.state, *h.state->config()), std::logic_error);
  EXPECT_EQ(h.store->calls(), 0);
}

TEST(AuthStatusCommand, AnswersOnTheMainThread) {
  AuthHarness h;
  fw::CommandTable table;
  register_commands(table);
  auto responder = std::make_shared<testing::RecordingResponder>();
  fw::Invoke call{"main", "auth_status", json::object(), responder};
  ASSERT_TRUE(fw::invoke_handler(h.app, table, call));
  // The answer is read straight after the handler returns, with no waiting, so the command has to
  // reply within the call itself.
  EXPECT_EQ(responder->answer(), R"(ok:{"signedIn":false,"email":null,"name":null})");
}

}  // namespace
}  // namespace vexaro::auth
