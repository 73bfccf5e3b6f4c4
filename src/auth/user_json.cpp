// The sign-in as pages see it, in JSON: the status they are told, and the signed-in user
// kept in their local storage.
#include <exception>
#include <map>
#include <optional>
#include <string>

#include "auth/auth_state.h"
#include "framework/json.h"
#include "support/json_text.h"

namespace vexaro::auth {

// The email and name members are present even when unknown, as null, so a reader of the status
// finds the same three keys each time.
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
  // The ID token's payload may be any JSON value. One that is not an object leaves the user signed
  // in, just without email or name.
  if (!profile.is_object()) return status;
  if (auto it = profile.find("email"); it != profile.end() && it->is_string()) status.email = it->get<std::string>();
  // The first of these claims that holds a string wins; one of another type is passed over. With
  // name 5 and preferred_username "ann" the name is "ann". An empty string also ends the search.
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
  // The map does the sorting, comparing names byte by byte, so "B" comes before "a". It holds
  // pointers into the value being copied, which outlives it.
  std::map<std::string, const json*> by_name;
  for (const auto& [key, item] : value.items()) by_name[key] = &item;
  json out = json::object();
  for (const auto& [key, item] : by_name) out[key] = sorted_members(*item);
  return out;
}

json text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// Members are written in ascending name order, matching what sorted_members does for the profile;
// a new member belongs in its alphabetical place. Without the refresh token the key stays, holding
// null.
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
    return json_text(value);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string oidc_user_storage_key(const AuthConfig& config) {
  return std::string(kOidcUserKeyPrefix) + config.authority + ":" + config.client_id;
}

json session_to_oidc_user(const AuthSession& session) { return oidc_user(session, true); }

// The main window's record differs from the product pages' only in its refresh_token, which is
// null here.
json main_window_oidc_user(const AuthSession& session) { return oidc_user(session, false); }

// Gives nothing unless there is a configuration, a session and a record that can be written as
// JSON; the configuration is needed because the storage key is built from it.
std::optional<SeededUser> product_page_seed(const AuthState& state) {
  const auto config = state.config();
  if (!config) return std::nullopt;
  const auto session = state.session();
  if (!session) return std::nullopt;
  auto record = compact(session_to_oidc_user(*session));
  if (!record) return std::nullopt;
  return SeededUser{oidc_user_storage_key(*config), std::move(*record)};
}

// The counterpart of product_page_seed: it names the same storage key, but only while nobody is
// signed in. For an unchanged state at most one of the two gives a value.
std::optional<std::string> product_page_signed_out_key(const AuthState& state) {
  const auto config = state.config();
  if (!config || state.session()) return std::nullopt;
  return oidc_user_storage_key(*config);
}

void emit_auth_changed(fw::App& app, const AuthStatus& status) {
  // Announcing is best effort: a failure here must not turn a sign-in that already stands into an
  // error for the caller.
  try {
    app.emit(kAuthChangedEvent, status.to_json());
  } catch (const std::exception&) {
  }
}

}  // namespace vexaro::auth
