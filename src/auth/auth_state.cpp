#include "auth/auth_state.h"

#include <cstdlib>
#include <map>
#include <stdexcept>

#include "auth/token_client.h"
#include "framework/json.h"
#include "framework/platform.h"
#include "support/log.h"

namespace vexaro::auth {

// ---------------------------------------------------------------------------------------
// AuthState

template <class T>
T AuthState::Guarded<T>::get() const {
  try {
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
  if (stopping()) return;
  Start start;
  start.generation_ = generation_.load();
  start.config_ = config();
  start.session_ = session();
  start.pending_restore_ = pending_restore();
  exchange(start);
}

bool AuthState::apply_if_current(const Start& start, const std::function<void()>& change) {
  std::lock_guard lock(commit_mutex_);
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
    stopping_ = true;
    thread = std::move(refresh_thread_);
  }
  stop_cv_.notify_all();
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

json AuthStatus::to_json() const {
  json out = json::object();
  out["signedIn"] = signed_in;
  out["email"] = email ? json(*email) : json(nullptr);
  out["name"] = name ? json(*name) : json(nullptr);
  return out;
}

AuthStatus status_of(const std::optional<AuthSession>& session) {
  AuthStatus status;
  if (!session) return status;
  status.signed_in = true;
  const json& profile = session->profile;
  if (!profile.is_object()) return status;
  if (auto it = profile.find("email"); it != profile.end() && it->is_string()) status.email = it->get<std::string>();
  for (const char* key : {"name", "preferred_username", "given_name"}) {
    if (auto it = profile.find(key); it != profile.end() && it->is_string()) {
      status.name = it->get<std::string>();
      break;
    }
  }
  return status;
}

AuthStatus current_auth_status(const AuthState& state) { return status_of(state.session()); }

json auth_status(const AuthState& state) { return current_auth_status(state).to_json(); }

// ---------------------------------------------------------------------------------------
// The signed-in user in pages

namespace {

// A copy whose objects, at every depth, list their members in ascending byte order.
json sorted_members(const json& value) {
  if (value.is_array()) {
    json out = json::array();
    for (const auto& item : value) out.push_back(sorted_members(item));
    return out;
  }
  if (!value.is_object()) return value;
  std::map<std::string, const json*> by_name;
  for (const auto& [key, item] : value.items()) by_name[key] = &item;
  json out = json::object();
  for (const auto& [key, item] : by_name) out[key] = sorted_members(*item);
  return out;
}

json text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

json oidc_user(const AuthSession& session, bool with_refresh_token) {
  json record = json::object();
  record["access_token"] = session.access_token;
  record["expires_at"] = session.expires_at;
  record["id_token"] = text_or_null(session.id_token);
  record["profile"] = sorted_members(session.profile);
  record["refresh_token"] = with_refresh_token ? text_or_null(session.refresh_token) : json(nullptr);
  record["scope"] = session.scope;
  record["session_state"] = text_or_null(session.session_state);
  record["token_type"] = session.token_type;
  return record;
}

// Compact JSON text; none when a text is not valid UTF-8.
std::optional<std::string> compact(const json& value) {
  try {
    return value.dump();
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string oidc_user_storage_key(const AuthConfig& config) {
  return std::string(kOidcUserKeyPrefix) + config.authority + ":" + config.client_id;
}

json session_to_oidc_user(const AuthSession& session) { return oidc_user(session, true); }

json main_window_oidc_user(const AuthSession& session) { return oidc_user(session, false); }

std::optional<SeededUser> product_page_seed(const AuthState& state) {
  const auto config = state.config();
  if (!config) return std::nullopt;
  const auto session = state.session();
  if (!session) return std::nullopt;
  auto record = compact(session_to_oidc_user(*session));
  if (!record) return std::nullopt;
  return SeededUser{oidc_user_storage_key(*config), std::move(*record)};
}

std::optional<std::string> product_page_signed_out_key(const AuthState& state) {
  const auto config = state.config();
  if (!config || state.session()) return std::nullopt;
  return oidc_user_storage_key(*config);
}

void emit_auth_changed(fw::App& app, const AuthStatus& status) {
  try {
    app.emit(kAuthChangedEvent, status.to_json());
  } catch (const std::exception&) {
  }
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
  if (!result) {
    note_credential_store_failure(state, result.error());
    return std::nullopt;
  }
  return std::move(*result);
}

void note_credential_store_failure(AuthState& state, const std::string& description) {
  if (!state.mark_credential_store_unavailable()) return;
  log_line("credential store unavailable (" + description + "); sign-in will not persist this session");
}

}  // namespace vexaro::auth
