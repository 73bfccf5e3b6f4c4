#pragma once
// The program's sign-in state and what carries it outside: the shared AuthState, the
// keychain item that keeps the refresh token between runs, the copy of the signed-in
// user in the main window's local storage, and the vexaro://auth-changed event.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "auth/contract.h"
#include "auth/credential_store.h"
#include "framework/app.h"
#include "support/json_box.h"
#include "support/json_fwd.h"
#include "support/http_client.h"
#include "support/url.h"

namespace vexaro::auth {

// The sign-in configuration that the main window's page supplies.
struct AuthConfig {
  std::string authority;  // the realm URL; endpoints are authority + kEndpointPrefix + name
  std::string client_id;
  bool operator==(const AuthConfig&) const = default;
};

// The signed-in user, as the token endpoint gave it.
struct AuthSession {
  std::string access_token;
  std::string token_type;
  std::string scope;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;
  std::optional<std::string> session_state;
  JsonBox profile = JsonBox::object();  // the ID token's claims
  std::uint64_t expires_at = 0;   // Unix seconds
  bool operator==(const AuthSession&) const = default;
};

// What pages are told about the sign-in.
struct AuthStatus {
  bool signed_in = false;
  std::optional<std::string> email;
  std::optional<std::string> name;
  bool operator==(const AuthStatus&) const = default;
  // {"signedIn": bool, "email": text or null, "name": text or null}, in this order.
  json to_json() const;
};

// A failed token request: the message is shown to the user; `retryable` is false when the
// authority refused the grant for good (it answered 400 to 499).
struct TokenRequestError {
  std::string message;
  bool retryable = true;
};
using TokenResult = std::variant<AuthSession, TokenRequestError>;

// Posts a grant's form to the token endpoint of the configuration.
using TokenEndpoint = std::function<TokenResult(const AuthConfig&, const FormPairs&)>;
// Posts the logout form to the logout endpoint; its outcome is not read.
using LogoutEndpoint = std::function<void(const AuthConfig&, const FormPairs&)>;

// What AuthState works with. Empty members take the product's choice; tests replace them.
struct AuthOptions {
  // The desktop keyring's store (start-up passes it); without one nothing is kept
  // between runs.
  std::shared_ptr<CredentialStore> credential_store;
  std::function<std::uint64_t()> clock;               // unix_now_secs
  TokenEndpoint token_endpoint;                       // request_tokens over HTTP
  LogoutEndpoint logout_endpoint;                     // the logout request over HTTP
  http::Options http;                                 // limits of the two HTTP requests
  std::vector<std::uint16_t> loopback_ports{kLoopbackPorts.begin(), kLoopbackPorts.end()};
  std::chrono::steady_clock::duration sign_in_deadline = kSignInCallbackDeadline;
  std::chrono::steady_clock::duration refresh_period = kRefreshPeriod;
};

// One per run, managed by the application object from start-up to exit. Three values,
// each behind its own lock, held only to copy out or replace the value (never across a
// request, never two at once); an exception escaping while one is held ends the program
// with the lock's text ("auth config poisoned", "auth session poisoned",
// "auth pending restore poisoned").
//
// The flows that change the sign-in are coordinated here as well, behind operations that
// keep their locks inside:
// - token exchanges of restore and refresh run one at a time (run_exchange), so two
//   checks never spend the same refresh token;
// - the steps that change the signed-in user, the pending restore and the keychain item
//   together run one at a time (apply, apply_if_current), and a restore or refresh
//   applies its outcome only when what it started from is still current;
// - sign-out, sign-in and a change of authority supersede what is in flight
//   (Change::supersede), so that results of exchanges begun before are dropped.
// The refresh thread and the sign-in listener stop when stop() is called; stop() joins the
// refresh thread. It must run before the application object goes.
class AuthState {
 public:
  AuthState();
  explicit AuthState(AuthOptions options);
  ~AuthState();
  AuthState(const AuthState&) = delete;
  AuthState& operator=(const AuthState&) = delete;

  std::optional<AuthConfig> config() const;
  void set_config(AuthConfig config);
  std::optional<AuthSession> session() const;
  void set_session(std::optional<AuthSession> session);
  std::optional<std::string> pending_restore() const;
  void set_pending_restore(std::optional<std::string> token);

  CredentialStore* credential_store() const { return options_.credential_store.get(); }
  // Set at most once per run (CREDENTIAL_STORE_UNAVAILABLE); returns true for the caller
  // that set it.
  bool mark_credential_store_unavailable() { return !credential_store_unavailable_.exchange(true); }
  bool credential_store_unavailable() const { return credential_store_unavailable_.load(); }

  // What a restore or refresh started from.
  class Start {
   public:
    const std::optional<AuthConfig>& config() const { return config_; }
    const std::optional<AuthSession>& session() const { return session_; }
    const std::optional<std::string>& pending_restore() const { return pending_restore_; }

   private:
    friend class AuthState;
    std::uint64_t generation_ = 0;
    std::optional<AuthConfig> config_;
    std::optional<AuthSession> session_;
    std::optional<std::string> pending_restore_;
  };
  // Runs `exchange` with the state as it is now, one exchange at a time; does nothing once
  // stopping.
  void run_exchange(const std::function<void(const Start&)>& exchange);
  // Runs `change` (which replaces the signed-in user, the pending restore and the keychain
  // item) only while nothing superseded `start` and the signed-in user and pending restore
  // are still those it read. Returns whether it ran.
  bool apply_if_current(const Start& start, const std::function<void()>& change);

  // A change of the sign-in made with apply().
  class Change {
   public:
    // Results of exchanges begun before this change are dropped.
    void supersede() { state_.generation_.fetch_add(1); }

   private:
    friend class AuthState;
    explicit Change(AuthState& state) : state_(state) {}
    AuthState& state_;
  };
  // Runs `change` one at a time with every other change and outcome.
  void apply(const std::function<void(Change&)>& change);

  // Runs `publish` with the configuration and the signed-in user as they are now, one at
  // a time, so that what is published last is the state that was read last.
  void publish(const std::function<void(const std::optional<AuthConfig>&, const std::optional<AuthSession>&)>& publish);

  TokenResult exchange_tokens(const AuthConfig& config, const FormPairs& form) const;
  void send_logout(const AuthConfig& config, const FormPairs& form) const;
  std::uint64_t now_secs() const { return options_.clock(); }
  const AuthOptions& options() const { return options_; }

  // The refresh thread: runs `body` on a thread of its own (once).
  void start_refresh_thread(std::function<void()> body);
  // Sleeps for `duration` unless stop() comes first; true when stopping.
  bool wait_unless_stopped(std::chrono::steady_clock::duration duration);
  bool stopping() const { return stopping_.load(); }
  const std::atomic<bool>& stop_flag() const { return stopping_; }
  // Stops the refresh thread and the sign-in listeners and joins the refresh thread.
  // Requests in flight are abandoned. Idempotent.
  void stop();

 private:
  template <class T>
  class Guarded {
   public:
    explicit Guarded(const char* failure_text) : failure_text_(failure_text) {}
    T get() const;
    void set(T value);

   private:
    mutable std::mutex mutex_;
    T value_{};
    const char* failure_text_;
  };

  AuthOptions options_;
  Guarded<std::optional<AuthConfig>> config_{"auth config poisoned"};
  Guarded<std::optional<AuthSession>> session_{"auth session poisoned"};
  Guarded<std::optional<std::string>> pending_restore_{"auth pending restore poisoned"};
  std::atomic<bool> credential_store_unavailable_{false};

  std::mutex exchange_mutex_;
  std::mutex commit_mutex_;
  std::mutex mirror_mutex_;
  std::atomic<std::uint64_t> generation_{0};

  std::atomic<bool> stopping_{false};
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  std::thread refresh_thread_;
};

// ---------------------------------------------------------------------------------------
// Operations on the state

std::optional<AuthConfig> current_auth_config(const AuthState& state);
std::optional<AuthSession> current_session(const AuthState& state);
void replace_session(AuthState& state, std::optional<AuthSession> session);
void replace_pending_restore(AuthState& state, std::optional<std::string> token);

// Signed out: {false, null, null}. Signed in: email is the profile's "email" when it is a
// string; name is the first string among "name", "preferred_username", "given_name".
AuthStatus status_of(const std::optional<AuthSession>& session);
AuthStatus current_auth_status(const AuthState& state);

// The auth_status command: the current status, on the main thread.
json auth_status(const AuthState& state);

// ---------------------------------------------------------------------------------------
// The signed-in user in pages

// "oidc.user:" + authority + ":" + client id.
std::string oidc_user_storage_key(const AuthConfig& config);

// The OidcUserRecord of the session: access_token, expires_at, id_token, profile,
// refresh_token, scope, session_state, token_type, in this order; absent values as null;
// the members of every object inside the profile in ascending byte order as well.
json session_to_oidc_user(const AuthSession& session);

// The record mirrored into the main window: the same with refresh_token null. The page
// never refreshes; the keychain holds the refresh token.
json main_window_oidc_user(const AuthSession& session);

// What a new product page is seeded with when someone is signed in: the local-storage key
// and the compact JSON text of session_to_oidc_user. None when there is no configuration,
// nobody is signed in, or the record cannot be written as JSON.
struct SeededUser {
  std::string key;
  std::string record;
};
std::optional<SeededUser> product_page_seed(const AuthState& state);

// What a new product page learns when nobody is signed in: the key under which a record
// of an earlier sign-in would be, to be removed. None without a configuration or while
// someone is signed in.
std::optional<std::string> product_page_signed_out_key(const AuthState& state);

// The script that makes the main window's local storage agree with the state: removes the
// key when nobody is signed in, else sets it to the main-window record's compact JSON
// text. The page script is fixed (web/scripts/mirror_session.ts); the key and the record
// are its arguments. None when a value cannot be encoded. The script carries tokens:
// never log it.
std::optional<std::string> main_window_mirror_script(const AuthConfig& config,
                                                     const std::optional<AuthSession>& session);

// Evaluates the mirroring script in the "main" webview; does nothing when the main window
// is gone or the page has not configured sign-in. Never fails.
void mirror_session_to_main_window(fw::App& app, AuthState& state);

// Emits vexaro://auth-changed with the status to every page. Never fails.
void emit_auth_changed(fw::App& app, const AuthStatus& status);

// ---------------------------------------------------------------------------------------
// The keychain item. These block on the credential store and refuse to run on the main
// thread (std::logic_error).

// The item of one configuration: service kCredentialService, account authority + "|" +
// client id.
class CredentialEntry {
 public:
  CredentialEntry(CredentialStore& store, std::string account) : store_(&store), account_(std::move(account)) {}
  const std::string& account() const { return account_; }
  Result<std::optional<std::string>> get_password() const;
  Result<void> set_password(const std::string& password) const;
  Result<void> delete_credential() const;

 private:
  CredentialStore* store_;
  std::string account_;
};

std::string credential_account(const AuthConfig& config);

// The entry of the configuration's item; none once the credential store has failed.
std::optional<CredentialEntry> credential_entry(const AuthState& state, const AuthConfig& config);

// Writes the token into the configuration's item, or deletes the item when there is none.
// Failures go to note_credential_store_failure.
void store_refresh_token(fw::App& app, AuthState& state, const AuthConfig& config,
                         const std::optional<std::string>& token);

// Reads the configuration's item: the token, or none when there is no item, the store is
// bypassed, or reading failed (reported through note_credential_store_failure).
std::optional<std::string> read_refresh_token(fw::App& app, AuthState& state, const AuthConfig& config);

// The first failure of a run sets the flag and logs "credential store unavailable (" +
// description + "); sign-in will not persist this session"; from then on the keychain is
// neither read nor written. Later failures do nothing.
void note_credential_store_failure(AuthState& state, const std::string& description);

}  // namespace vexaro::auth
