/*
 * Implements the Keyring interface with libsecret's synchronous password calls. Each operation
 * first refuses the thread that owns the default main context, then takes the mutex, builds an
 * ItemQuery from the item and makes one blocking call. Failures arrive as a GError, which
 * from_gerror turns into the program's own error type and frees.
 */
#include "framework/secret/secret_keyring.h"

#include <libsecret/secret.h>

#include <mutex>
#include <stdexcept>

#include "support/unicode.h"

namespace vexaro::fw::secret {
namespace {

// libsecret's schema and attribute table of one item, released with it.
class ItemQuery {
 public:
  explicit ItemQuery(const KeyringItem& item)
      : attributes_(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)) {
    // This table borrows the name pointers from `item`, so it is dropped as soon as the schema is
    // built. `attributes_` holds duplicated strings instead, because it lives as long as the
    // query, and frees them through its destroy functions.
    GHashTable* types = g_hash_table_new(g_str_hash, g_str_equal);
    for (const auto& [name, value] : item.attributes) {
      g_hash_table_insert(types, const_cast<char*>(name.c_str()), GINT_TO_POINTER(SECRET_SCHEMA_ATTRIBUTE_STRING));
      g_hash_table_replace(attributes_, g_strdup(name.c_str()), g_strdup(value.c_str()));
    }
    schema_ = secret_schema_newv(item.schema.c_str(), SECRET_SCHEMA_NONE, types);
    g_hash_table_unref(types);
  }
  ~ItemQuery() {
    g_hash_table_unref(attributes_);
    secret_schema_unref(schema_);
  }
  ItemQuery(const ItemQuery&) = delete;
  ItemQuery& operator=(const ItemQuery&) = delete;

  const SecretSchema* schema() const { return schema_; }
  GHashTable* attributes() const { return attributes_; }

 private:
  GHashTable* attributes_;
  SecretSchema* schema_ = nullptr;
};

// Takes ownership of `error`: the message is copied out before the free, so the caller must not
// touch it afterwards.
Error from_gerror(GError* error) {
  std::string text = error && error->message ? error->message : "unknown Secret Service error";
  if (error) g_error_free(error);
  return make_error(to_valid_utf8(text));
}

void refuse_main_loop_thread() {
  // Checked before the mutex is taken, so a wrong call throws at once instead of first waiting
  // behind another operation.
  if (g_main_context_is_owner(g_main_context_default()))
    throw std::logic_error("the keyring was called on the main thread; it would block the event loop");
}

class SecretServiceKeyring : public Keyring {
 public:
  Result<std::optional<std::string>> load(const KeyringItem& item) override {
    refuse_main_loop_thread();
    std::lock_guard lock(mutex_);
    ItemQuery query(item);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookupv_binary_sync(query.schema(), query.attributes(), nullptr, &error);
    if (error) return from_gerror(error);
    // Null without an error means that no item matched. That gives an empty optional, which stays
    // distinct from a stored secret of zero length.
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The explicit length keeps zero bytes inside the secret, and the copy must be made before the
    // value is released.
    std::string secret(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(value);
    return std::optional<std::string>(std::move(secret));
  }

  Result<void> store(const KeyringItem& item, const std::string& label, const std::string& secret) override {
    refuse_main_loop_thread();
    std::lock_guard lock(mutex_);
    ItemQuery query(item);
    GError* error = nullptr;
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    secret_password_storev_binary_sync(query.schema(), query.attributes(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                       value, nullptr, &error);
    // Released before the error check so that both outcomes free it.
    secret_value_unref(value);
    if (error) return from_gerror(error);
    return ok();
  }

  Result<void> remove(const KeyringItem& item) override {
    refuse_main_loop_thread();
    std::lock_guard lock(mutex_);
    ItemQuery query(item);
    GError* error = nullptr;
    // FALSE without an error means that there was nothing to remove.
    secret_password_clearv_sync(query.schema(), query.attributes(), nullptr, &error);
    if (error) return from_gerror(error);
    return ok();
  }

 private:
  // libsecret's synchronous calls each run a private main loop; one at a time keeps
  // them from interleaving on the shared service proxy.
  std::mutex mutex_;
};

}  // namespace

std::shared_ptr<Keyring> make_secret_service_keyring() { return std::make_shared<SecretServiceKeyring>(); }

}  // namespace vexaro::fw::secret
