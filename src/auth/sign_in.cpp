/*
 * Runs the browser sign-in as one blocking call. sign_in makes fresh secrets, binds the loopback
 * listener, opens the authorization URL and waits for the redirect. It then exchanges the code and
 * puts the new session in place inside a single state.apply. Mirroring and announcing follow only
 * after that, so a failure reported earlier leaves the signed-in user as it was.
 */
#include "auth/sign_in.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>
#include <vector>

#include "auth/page_records.h"
#include "auth/redirect_listener.h"
#include "auth/tabs_access.h"
#include "framework/commands.h"
#include "support/base64.h"

namespace vexaro::auth {

// RAND_bytes reports success only with 1; any other result throws, so a caller never gets a token
// made from an unfilled buffer.
std::string random_url_token(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) throw std::runtime_error("no random bytes available");
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size()));
}

std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

Result<std::string> authorization_url(const AuthConfig& config, const std::string& redirect_uri,
                                      const std::string& state, const std::string& challenge) {
  auto url = parse_url(config.authority + kAuthEndpoint);
  if (!url) return make_error("Invalid Keycloak authority: " + url.error());

  // Split the serialized URL around its query so that the pairs go after any query the
  // authority already has, and before its fragment.
  std::string href = url->href;
  // The fragment is cut before the query because it ends the text. From "base?a=1#f", "#f" goes
  // first, then "a=1" and its question mark, leaving "base"; the result is
  // "base?a=1&client_id=...#f".
  std::string fragment;
  if (url->fragment) {
    fragment = "#" + *url->fragment;
    href.resize(href.size() - fragment.size());
  }
  std::string query;
  if (url->query) {
    query = *url->query;
    href.resize(href.size() - query.size() - 1);
  }
  const std::string pairs = serialize_form_urlencoded({
      {"client_id", config.client_id},
      {"response_type", "code"},
      {"scope", kScope},
      {"redirect_uri", redirect_uri},
      {"state", state},
      {"code_challenge", challenge},
      {"code_challenge_method", "S256"},
  });
  // The question mark was cut off together with the old query, so exactly one is written here,
  // also when the old query was present but empty.
  return href + "?" + (query.empty() ? "" : query + "&") + pairs + fragment;
}

Result<AuthStatus> sign_in(fw::App& app, AuthState& state) {
  const auto config = current_auth_config(state);
  if (!config) return make_error(kSignInNotConfigured);

  // The verifier is sent only with the code exchange below; the browser's URL carries just its
  // challenge. That lets the token endpoint tie the code to this attempt.
  const std::string verifier = random_url_token(32);
  const std::string challenge = pkce_challenge(verifier);
  const std::string expected_state = random_url_token(16);

  // Bound before the browser opens: the port is part of the redirect URI, and the redirect may
  // come as soon as the page loads.
  auto listener = bind_first_free(state.options().loopback_ports);
  if (!listener) return make_error(listener.error());
  const std::string redirect_uri = redirect_uri_for(listener->port());

  const auto url = authorization_url(*config, redirect_uri, expected_state, challenge);
  if (!url) return make_error(url.error());
  if (auto opened = fw::open_in_browser(app, *url); !opened) return make_error(opened.error());

  CallbackWaitOptions wait;
  wait.deadline = state.options().sign_in_deadline;
  // The wait holds a pointer to the state's own flag, so stopping the state can end it before the
  // deadline.
  wait.stop = &state.stop_flag();
  // A placeholder only: the wait either assigns it or throws, and the handler returns.
  Result<std::string> code = make_error("");
  try {
    code = wait_for_sign_in_callback(expected_state, std::move(*listener), wait);
  } catch (const std::exception& e) {
    return make_error(std::string("Sign-in listener panicked: ") + e.what());
  }
  if (!code) return make_error(code.error());

  TokenResult result = state.exchange_tokens(*config, {
                                                          {"grant_type", "authorization_code"},
                                                          {"client_id", config->client_id},
                                                          {"code", *code},
                                                          {"redirect_uri", redirect_uri},
                                                          {"code_verifier", verifier},
                                                      });
  if (auto* error = std::get_if<TokenRequestError>(&result)) return make_error(error->message);
  AuthSession& session = std::get<AuthSession>(result);

  // A sign-in stands whatever happened meanwhile; results of exchanges begun before it
  // are dropped.
  state.apply([&](AuthState::Change& change) {
    change.supersede();
    // The refresh token is stored first, because the next line moves the session away.
    store_refresh_token(app, state, *config, session.refresh_token);
    replace_session(state, std::move(session));
    replace_pending_restore(state, std::nullopt);
  });
  remember_page_records(app, state);
  mirror_session_to_main_window(app, state);
  if (auto* tabs = app.try_state<TabsAccess>(); tabs && tabs->focus_main_window) tabs->focus_main_window(app);
  // Read back from the state, since the local session has been moved from.
  const AuthStatus status = current_auth_status(state);
  emit_auth_changed(app, status);
  return status;
}

}  // namespace vexaro::auth
