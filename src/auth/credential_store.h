#pragma once
// The desktop's secure credential store, reached through an interface so that tests can
// put an in-memory store in its place. The real one keeps its items in the desktop
// keyring (fw::Keyring). Every call may block on the session bus: never call it on the
// main thread.
#include <memory>
#include <optional>
#include <string>

#include "framework/keyring.h"
#include "support/result.h"

namespace vexaro::auth {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The password of the item (service, account); none when there is no such item.
  // An item whose password is not valid UTF-8 is an error.
  virtual Result<std::optional<std::string>> read_password(const std::string& service, const std::string& account) = 0;
  // Creates or replaces the item.
  virtual Result<void> write_password(const std::string& service, const std::string& account,
                                      const std::string& password) = 0;
  // Removes the item; removing an item that does not exist succeeds.
  virtual Result<void> delete_password(const std::string& service, const std::string& account) = 0;
};

// Items of the desktop keyring: schema "com.vexaro.desktop.Credential" with the
// attributes "service" and "account", labelled "Vexaro sign-in (<account>)". Errors carry
// the keyring's own description.
std::shared_ptr<CredentialStore> make_keyring_credential_store(std::shared_ptr<fw::Keyring> keyring);

}  // namespace vexaro::auth
