// The keychain item through libsecret on a private session bus (run_with_session_bus.sh):
// SecretService.* with gnome-keyring running, NoSecretService.* with nothing providing it.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <thread>

#include "auth/auth_state.h"
#include "auth/credential_store.h"
#include "auth/session.h"
#include "fakes/fake_auth.h"
#include "framework/secret/secret_keyring.h"

namespace vexaro::auth {
namespace {

using testing::AuthHarness;

// The authority and the client id joined by a bar, the same key that configure_auth leads to for
// these two values.
const std::string kAccount = "https://auth.vexaro.test/realms/vexaro|vexaro-cloud-editor";

// The launcher's credential store over the desktop keyring, as start-up makes it.
std::shared_ptr<CredentialStore> make_secret_service_store() {
  return make_keyring_credential_store(fw::secret::make_secret_service_keyring());
}

// The launcher's item schema, as another program on the desktop would see it.
const SecretSchema* schema() {
  // With no flags set, libsecret also matches on the schema name, so the name must agree with the
  // stored items as well as the attributes. The entry with a null name ends the attribute list.
  static const SecretSchema s = {"com.vexaro.desktop.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Counts the matching items by asking libsecret directly, not through the store under test. On an
// error it records a test failure and returns -1, which no expected count equals.
int items_for(const std::string& account) {
  GError* error = nullptr;
  // SECRET_SEARCH_ALL is needed to see duplicates; without it the search returns at most one item.
  GList* found = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &error, "service", kCredentialService,
                                             "account", account.c_str(), nullptr);
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return -1;
  }
  const int n = static_cast<int>(g_list_length(found));
  g_list_free_full(found, g_object_unref);
  return n;
}

// Runs one command and blocks until its answer arrives. The table is rebuilt on each call, while
// the sign-in state lives in the harness and carries over between calls.
std::string call(AuthHarness& h, const std::string& command, json args = json::object()) {
  fw::CommandTable table;
  register_commands(table);
  auto responder = std::make_shared<testing::RecordingResponder>();
  fw::Invoke invoke{"main", command, std::move(args), responder};
  fw::invoke_handler(h.app, table, invoke);
  return responder->wait();
}

TEST(SecretService, StoreReadOverwriteClear) {
  auto store = make_secret_service_store();
  const std::string other = "https://auth.other.test/realms/vexaro|vexaro-cloud-editor";

  // Two levels of result: the read itself succeeds, and the value inside it is empty because there
  // is no such item.
  auto absent = store->read_password(kCredentialService, kAccount);
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_FALSE(*absent);

  ASSERT_TRUE(store->write_password(kCredentialService, kAccount, "refresh-1"));
  ASSERT_TRUE(store->write_password(kCredentialService, other, "other-1"));
  // Writing again under the same account must replace the item, which the count of 1 below
  // confirms, and text outside ASCII must come back unchanged.
  ASSERT_TRUE(store->write_password(kCredentialService, kAccount, "refresh-2 ünïcode"));
  EXPECT_EQ(*store->read_password(kCredentialService, kAccount), "refresh-2 ünïcode");
  EXPECT_EQ(items_for(kAccount), 1);

  ASSERT_TRUE(store->delete_password(kCredentialService, kAccount));
  EXPECT_FALSE(*store->read_password(kCredentialService, kAccount));
  EXPECT_TRUE(store->delete_password(kCredentialService, kAccount));  // absent: not an error
  // Deleting one account's item must leave the other's, which has the same service name.
  EXPECT_EQ(*store->read_password(kCredentialService, other), "other-1");
}

TEST(SecretService, AnItemThatIsNotTextIsAFailure) {
  // The byte 0xff never occurs in UTF-8, so these two bytes cannot be read as text. They are
  // stored through libsecret directly, as another program could do.
  SecretValue* value = secret_value_new("\xff\xfe", 2, "application/octet-stream");
  GError* error = nullptr;
  secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, "not text", value, nullptr, &error, "service",
                                    kCredentialService, "account", "binary", nullptr);
  secret_value_unref(value);
  // The message is evaluated only when the assertion fails, so a null error is not dereferenced.
  ASSERT_EQ(error, nullptr) << error->message;
  const auto read = make_secret_service_store()->read_password(kCredentialService, "binary");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "the stored credential is not valid UTF-8 text");
}

// Starts with a token already in the keyring: configuring signs in with it, the rotated token
// replaces it, and signing out removes the item.
TEST(SecretService, SignInPersistsAcrossConfiguration) {
  AuthOptions options;
  options.credential_store = make_secret_service_store();
  AuthHarness h(std::move(options));
  // Written through a second store object, so the harness can find the token only in the keyring
  // itself.
  ASSERT_TRUE(make_secret_service_store()->write_password(kCredentialService, kAccount, "stored"));
  h.tokens.answer(testing::make_session("at", "rotated", AuthHarness::kStart + 300));

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call(h, "configure_auth",
                 {{"authority", "https://auth.vexaro.test/realms/vexaro"}, {"clientId", "vexaro-cloud-editor"}}),
            R"(ok:{"signedIn":true,"email":null,"name":null})");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The last pair of the first form sent holds the refresh token, here the one read from the
  // keyring.
  EXPECT_EQ(h.tokens.forms().at(0).back().second, "stored");
  EXPECT_EQ(*make_secret_service_store()->read_password(kCredentialService, kAccount), "rotated");

  EXPECT_EQ(call(h, "sign_out"), R"(ok:{"signedIn":false,"email":null,"name":null})");
  EXPECT_EQ(items_for(kAccount), 0);
  EXPECT_FALSE(h.state->credential_store_unavailable());
}

// With no provider on the bus, commands must still answer normally, and the failure is logged once
// for the run however many keychain operations follow.
TEST(NoSecretService, OneLineThenTheKeychainIsBypassed) {
  auto store = make_secret_service_store();
  // The read is a failure here, unlike the successful but empty read of an absent item.
  EXPECT_FALSE(store->read_password(kCredentialService, kAccount));

  AuthOptions options;
  options.credential_store = store;
  AuthHarness h(std::move(options));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call(h, "configure_auth",
                 {{"authority", "https://auth.vexaro.test/realms/vexaro"}, {"clientId", "vexaro-cloud-editor"}}),
            R"(ok:{"signedIn":false,"email":null,"name":null})");
  // Later keychain work in the same run says nothing more.
  h.state->set_session(testing::make_session("at", "rt", AuthHarness::kStart + 300));
  // The join ensures that anything this write logs is in the captured text before it is read.
  std::thread([&] { store_refresh_token(h.app, *h.state, *h.state->config(), std::string("rt")); }).join();
  EXPECT_EQ(call(h, "sign_out"), R"(ok:{"signedIn":false,"email":null,"name":null})");
  const std::string log = ::testing::internal::GetCapturedStderr();

  // Only the fixed start and end are compared, since the reason in brackets comes from the system.
  const std::string head = "[vexaro-desktop] credential store unavailable (";
  const std::string tail = "); sign-in will not persist this session\n";
  ASSERT_EQ(log.rfind(head, 0), 0u) << log;
  // Keeps the start and end from overlapping, and the subtraction below from wrapping around.
  ASSERT_GE(log.size(), head.size() + tail.size());
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_TRUE(h.state->credential_store_unavailable());
}

}  // namespace
}  // namespace vexaro::auth
