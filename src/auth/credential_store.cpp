#include "auth/credential_store.h"

#include <libsecret/secret.h>

#include <mutex>

#include "support/unicode.h"

namespace vexaro::auth {
namespace {

const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "com.vexaro.desktop.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

Error from_gerror(GError* error) {
  std::string text = error && error->message ? error->message : "unknown Secret Service error";
  if (error) g_error_free(error);
  return make_error(to_valid_utf8(text));
}

class SecretServiceStore : public CredentialStore {
 public:
  Result<std::optional<std::string>> read_password(const std::string& service, const std::string& account) override {
    std::lock_guard lock(mutex_);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(credential_schema(), nullptr, &error, "service",
                                                            service.c_str(), "account", account.c_str(), nullptr);
    if (error) return from_gerror(error);
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string password(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(value);
    if (!is_valid_utf8(password)) return make_error("the stored credential is not valid UTF-8 text");
    return std::optional<std::string>(std::move(password));
  }

  Result<void> write_password(const std::string& service, const std::string& account,
                              const std::string& password) override {
    std::lock_guard lock(mutex_);
    GError* error = nullptr;
    const std::string label = "Vexaro sign-in (" + account + ")";
    secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(),
                               nullptr, &error, "service", service.c_str(), "account", account.c_str(), nullptr);
    if (error) return from_gerror(error);
    return ok();
  }

  Result<void> delete_password(const std::string& service, const std::string& account) override {
    std::lock_guard lock(mutex_);
    GError* error = nullptr;
    // FALSE without an error means that there was nothing to remove.
    secret_password_clear_sync(credential_schema(), nullptr, &error, "service", service.c_str(), "account",
                               account.c_str(), nullptr);
    if (error) return from_gerror(error);
    return ok();
  }

 private:
  // libsecret's synchronous calls each run a private main loop; one at a time keeps
  // them from interleaving on the shared service proxy.
  std::mutex mutex_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace vexaro::auth
