// The sign-in's credential store over the desktop keyring: the item it names, its label,
// and what it refuses to hand back.
#include <gtest/gtest.h>

#include "auth/contract.h"
#include "auth/credential_store.h"
#include "fakes/fake_platform.h"

namespace vexaro::auth {
namespace {

// The schema name and attributes an entry must have. The tests use it to reach the keyring
// directly, so a change to what the store writes shows up even if the store still finds its own
// entries.
fw::KeyringItem item(const std::string& account) {
  return {"com.vexaro.desktop.Credential", {{"account", account}, {"service", kCredentialService}}};
}

TEST(KeyringCredentialStore, ItemsOfTheLauncherSchema) {
  auto keyring = std::make_shared<testing::MemoryKeyring>();
  auto store = make_keyring_credential_store(keyring);
  const std::string account = "https://auth.vexaro.test/realms/vexaro|vexaro-cloud-editor";

  // A missing entry is a successful read with no value; the outer `Result` fails only on a real
  // error.
  EXPECT_EQ(*store->read_password(kCredentialService, account), std::nullopt);
  ASSERT_TRUE(store->write_password(kCredentialService, account, "rt-1"));
  ASSERT_TRUE(store->write_password(kCredentialService, account, "rt-2"));
  // The second write replaced the first under the same attributes. The label shown to the user
  // contains the account.
  EXPECT_EQ(keyring->find(item(account)), std::make_pair("Vexaro sign-in (" + account + ")", std::string("rt-2")));
  EXPECT_EQ(*store->read_password(kCredentialService, account), "rt-2");
  // Another service or account is another item.
  EXPECT_EQ(*store->read_password("other.service", account), std::nullopt);
  EXPECT_EQ(*store->read_password(kCredentialService, account + "x"), std::nullopt);

  ASSERT_TRUE(store->delete_password(kCredentialService, account));
  EXPECT_EQ(keyring->find(item(account)), std::nullopt);
  EXPECT_TRUE(store->delete_password(kCredentialService, account));  // absent: not an error
}

TEST(KeyringCredentialStore, ASecretThatIsNotTextIsAFailure) {
  auto keyring = std::make_shared<testing::MemoryKeyring>();
  // Puts the secret in without going through the store, whose reader must then cope with it. The
  // bytes FF and FE never occur in UTF-8.
  ASSERT_TRUE(keyring->store(item("binary"), "x", "\xff\xfe"));
  const auto read = make_keyring_credential_store(keyring)->read_password(kCredentialService, "binary");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "the stored credential is not valid UTF-8 text");
}

}  // namespace
}  // namespace vexaro::auth
