/*
 * Maps a service and account pair to one keyring item, built by item_for for reading, writing and
 * deleting alike so that all three address the same item, and passes the keyring's results
 * through, checking just what is read for valid UTF-8.
 */
#include "auth/credential_store.h"

#include "support/unicode.h"

namespace vexaro::auth {
namespace {

constexpr const char* kSchema = "com.vexaro.desktop.Credential";

fw::KeyringItem item_for(const std::string& service, const std::string& account) {
  return fw::KeyringItem{kSchema, {{"service", service}, {"account", account}}};
}

class KeyringCredentialStore : public CredentialStore {
 public:
  explicit KeyringCredentialStore(std::shared_ptr<fw::Keyring> keyring) : keyring_(std::move(keyring)) {}

  Result<std::optional<std::string>> read_password(const std::string& service, const std::string& account) override {
    auto secret = keyring_->load(item_for(service, account));
    // A keyring error and an absent item both go back unchanged. Both checks must come before the
    // double dereference below, which needs a result that succeeded and holds a text.
    if (!secret || !*secret) return secret;
    if (!is_valid_utf8(**secret)) return make_error("the stored credential is not valid UTF-8 text");
    return secret;
  }

  Result<void> write_password(const std::string& service, const std::string& account,
                              const std::string& password) override {
    return keyring_->store(item_for(service, account), "Vexaro sign-in (" + account + ")", password);
  }

  Result<void> delete_password(const std::string& service, const std::string& account) override {
    return keyring_->remove(item_for(service, account));
  }

 private:
  std::shared_ptr<fw::Keyring> keyring_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_keyring_credential_store(std::shared_ptr<fw::Keyring> keyring) {
  return std::make_shared<KeyringCredentialStore>(std::move(keyring));
}

}  // namespace vexaro::auth
