/*
 * Holds the sign-in state in memory and carries the refresh token to and from the keychain. An
 * exchange runs on a snapshot taken by run_exchange, and apply_if_current commits its outcome only
 * if the state still matches; apply commits without that test, under the same lock. The flag set
 * by stop ends waits, cancels the default HTTP requests and keeps new exchanges from starting. The
 * keychain functions share another flag, which turns the keychain off after its first failure.
 */
#include "auth/auth_state.h"

#include <cstdlib>
#include <stdexcept>

#include "auth/token_client.h"
#include "framework/platform.h"
#include "support/log.h"

namespace vexaro::auth {

// ---------------------------------------------------------------------------------------
// AuthState

template <class T>
T AuthState::Guarded<T>::get() const {
  try {
    // The copy is made while the lock is held, so a copy that throws, for example for lack of
    // memory, also ends in the abort below.
    std::lock_guard lock(mutex_);
    return value_;
  } catch (...) {
    log_line(failure_text_);
    std::abort();
  }
}

template <class T>
void AuthState::Guarded<T>::set(T value) {
  try {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  } catch (...) {
    log_line(failure_text_);
    std::abort();
  }
}

AuthState::AuthState() : AuthState(AuthOptions{}) {}

AuthState::AuthState(AuthOptions options) : options_(std::move(options)) {
  if (!options_.clock) options_.clock = unix_now_secs;
  if (!options_.token_endpoint) {
    // Capturing this is valid because AuthState can be neither copied nor moved. Each call points
    // cancel at stopping_ in its own copy of the HTTP options, so stop() reaches a request in
    // flight.
    options_.token_endpoint = [this](const AuthConfig& config, const FormPairs& form) {
      http::Options http = options_.http;
      http.cancel = &stopping_;
      return request_tokens(config, form, http, options_.clock);
    };
  }
  if (!options_.logout_endpoint) {
    options_.logout_endpoint = [this](const AuthConfig& config, const FormPairs& form) {
      http::Options http = options_.http;
      http.cancel = &stopping_;
      send_logout_request(config, form, http);
    };
  }
}

AuthState::~AuthState() { stop(); }

std::optional<AuthConfig> AuthState::config() const { return config_.get(); }
void AuthState::set_config(AuthConfig config) { config_.set(std::move(config)); }
std::optional<AuthSession> AuthState::session() const { return session_.get(); }
void AuthState::set_session(std::optional<AuthSession> session) { session_.set(std::move(session)); }
std::optional<std::string> AuthState::pending_restore() const { return pending_restore_.get(); }
void AuthState::set_pending_restore(std::optional<std::string> token) { pending_restore_.set(std::move(token)); }

void AuthState::run_exchange(const std::function<void(const Start&)>& exchange) {
  std::lock_guard lock(exchange_mutex_);
  // Tested once the lock is won, since stop() may have come while this caller waited for an
  // earlier exchange.
  if (stopping()) return;
  Start start;
  // Read before the values: if a change moves the generation from 4 to 5 while they are copied,
  // the start keeps 4 and is rejected later. Read last, it could pair an old configuration with 5,
  // and apply_if_current does not compare configurations.
  start.generation_ = generation_.load();
  start.config_ = config();
  start.session_ = session();
  start.pending_restore_ = pending_restore();
  exchange(start);
}

bool AuthState::apply_if_current(const Start& start, const std::function<void()>& change) {
  std::lock_guard lock(commit_mutex_);
  // The values are compared too because set_session and set_pending_restore replace them without
  // raising the generation. The lock is not recursive, so change must not call apply or
  // apply_if_current.
  if (generation_.load() != start.generation_ || session() != start.session_ ||
      pending_restore() != start.pending_restore_)
    return false;
  change();
  return true;
}

void AuthState::apply(const std::function<void(Change&)>& change) {
  std::lock_guard lock(commit_mutex_);
  Change handle(*this);
  change(handle);
}

void AuthState::publish(
    const std::function<void(const std::optional<AuthConfig>&, const std::optional<AuthSession>&)>& publish) {
  std::lock_guard lock(mirror_mutex_);
  publish(config(), session());
}

TokenResult AuthState::exchange_tokens(const AuthConfig& config, const FormPairs& form) const {
  return options_.token_endpoint(config, form);
}

void AuthState::send_logout(const AuthConfig& config, const FormPairs& form) const {
  options_.logout_endpoint(config, form);
}

void AuthState::start_refresh_thread(std::function<void()> body) {
  std::lock_guard lock(stop_mutex_);
  // Both tests are made under stop_mutex_, so no thread can start after stop() has taken the
  // handle.
  if (refresh_thread_.joinable() || stopping_) return;
  refresh_thread_ = std::thread(std::move(body));
}

bool AuthState::wait_unless_stopped(std::chrono::steady_clock::duration duration) {
  std::unique_lock lock(stop_mutex_);
  return stop_cv_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

void AuthState::stop() {
  std::thread thread;
  {
    std::lock_guard lock(stop_mutex_);
    // Set under the lock a waiter holds while testing the flag; otherwise the notification could
    // fall between its test and its sleep and be lost.
    stopping_ = true;
    thread = std::move(refresh_thread_);
  }
  stop_cv_.notify_all();
  // Joined with the lock released, because the thread needs stop_mutex_ to leave
  // wait_unless_stopped. A thread cannot join itself, so a stop() called on the refresh thread
  // detaches it.
  if (thread.joinable()) {
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();
    else
      thread.join();
  }
}

// ---------------------------------------------------------------------------------------
// Operations on the state

std::optional<AuthConfig> current_auth_config(const AuthState& state) { return state.config(); }
std::optional<AuthSession> current_session(const AuthState& state) { return state.session(); }
void replace_session(AuthState& state, std::optional<AuthSession> session) { state.set_session(std::move(session)); }
void replace_pending_restore(AuthState& state, std::optional<std::string> token) {
  state.set_pending_restore(std::move(token));
}

// ---------------------------------------------------------------------------------------
// The keychain item

Result<std::optional<std::string>> CredentialEntry::get_password() const {
  return store_->read_password(kCredentialService, account_);
}

Result<void> CredentialEntry::set_password(const std::string& password) const {
  return store_->write_password(kCredentialService, account_, password);
}

Result<void> CredentialEntry::delete_credential() const { return store_->delete_password(kCredentialService, account_); }

std::string credential_account(const AuthConfig& config) { return config.authority + "|" + config.client_id; }

// The entry keeps a plain pointer to the store that the state's options own, so it must not
// outlive them.
std::optional<CredentialEntry> credential_entry(const AuthState& state, const AuthConfig& config) {
  CredentialStore* store = state.credential_store();
  if (!store || state.credential_store_unavailable()) return std::nullopt;
  return CredentialEntry(*store, credential_account(config));
}

namespace {
void refuse_main_thread(fw::App& app) {
  if (app.platform().is_main_thread())
    throw std::logic_error("the credential store was called on the main thread; it would block the event loop");
}
}  // namespace

void store_refresh_token(fw::App& app, AuthState& state, const AuthConfig& config,
                         const std::optional<std::string>& token) {
  // Checked before the entry is looked up, so a call on the main thread throws even when there is
  // no store.
  refuse_main_thread(app);
  const auto entry = credential_entry(state, config);
  if (!entry) return;
  const Result<void> result = token ? entry->set_password(*token) : entry->delete_credential();
  if (!result) note_credential_store_failure(state, result.error());
}

std::optional<std::string> read_refresh_token(fw::App& app, AuthState& state, const AuthConfig& config) {
  refuse_main_thread(app);
  const auto entry = credential_entry(state, config);
  if (!entry) return std::nullopt;
  auto result = entry->get_password();
  // Only a failed read turns the keychain off; a successful read that finds no item returns none
  // and leaves it in use.
  if (!result) {
    note_credential_store_failure(state, result.error());
    return std::nullopt;
  }
  return std::move(*result);
}

void note_credential_store_failure(AuthState& state, const std::string& description) {
  // The flag is exchanged atomically, so when two threads fail together one logs and the other
  // returns here.
  if (!state.mark_credential_store_unavailable()) return;
  log_line("credential store unavailable (" + description + "); sign-in will not persist this session");
}

}  // namespace vexaro::auth
