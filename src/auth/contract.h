#pragma once
// What the launcher sends to the sign-in authority and expects of it, in one place.
//
// The authority is an OpenID Connect provider laid out like a Keycloak realm: the page
// configures the authority as the sign-in origin followed by kRealmPath, and every
// protocol endpoint is the authority followed directly by kEndpointPrefix and the
// endpoint's name. The program is a public client: no client secret is ever sent.
//
//   auth    the browser is sent there with client_id, response_type "code", scope
//           kScope, redirect_uri, state, code_challenge and code_challenge_method "S256";
//           the authority redirects back to the redirect URI with code and state, or with
//           error (and state).
//   token   form POST, authorization-code grant (grant_type, client_id, code,
//           redirect_uri, code_verifier) or refresh grant (grant_type, client_id,
//           refresh_token). A 2xx answer is the JSON token response (access_token
//           required; refresh_token, id_token, token_type, scope, session_state and
//           expires_in optional). The ID token's payload is read for the claims email,
//           name, preferred_username and given_name. 400 to 499 means the grant is
//           refused for good; anything else may succeed later.
//   logout  form POST with client_id and refresh_token; its answer is not read.
//
// The access token is the bearer token of the platform API ("Authorization: Bearer ...").
#include <array>
#include <chrono>
#include <cstdint>

namespace vexaro::auth {

inline constexpr const char* kRealmPath = "/realms/vexaro";
inline constexpr const char* kClientId = "vexaro-cloud-editor";
inline constexpr const char* kEndpointPrefix = "/protocol/openid-connect/";
inline constexpr const char* kAuthEndpoint = "/protocol/openid-connect/auth";
inline constexpr const char* kTokenEndpoint = "/protocol/openid-connect/token";
inline constexpr const char* kLogoutEndpoint = "/protocol/openid-connect/logout";

inline constexpr const char* kScope = "openid profile email";
inline constexpr const char* kDefaultTokenType = "Bearer";
inline constexpr const char* kFormContentType = "application/x-www-form-urlencoded";

// The loopback redirect: "http://127.0.0.1:" + port + kRedirectPath, the first port of
// kLoopbackPorts that can be bound.
inline constexpr std::array<std::uint16_t, 3> kLoopbackPorts = {47823, 47824, 47825};
inline constexpr const char* kRedirectHost = "127.0.0.1";
inline constexpr const char* kRedirectPath = "/callback";
inline constexpr std::chrono::seconds kSignInCallbackDeadline{300};
// Where the "Signed in" page sends the browser: brings the launcher forward.
inline constexpr const char* kAuthCompleteLink = "vexaro://auth-complete";

// Seconds of lifetime below which a session is refreshed; the refresh thread's period.
inline constexpr std::uint64_t kRefreshMarginSecs = 60;
inline constexpr std::chrono::seconds kRefreshPeriod{25};
// Lifetime assumed when the token endpoint gives no expires_in.
inline constexpr std::uint64_t kDefaultExpiresInSecs = 300;

// The keychain item: service kCredentialService, account authority + "|" + client id,
// password the refresh token.
inline constexpr const char* kCredentialService = "com.vexaro.desktop";

// Pages read the signed-in user from local storage under this prefix + authority + ":" +
// client id.
inline constexpr const char* kOidcUserKeyPrefix = "oidc.user:";
inline constexpr const char* kAuthChangedEvent = "vexaro://auth-changed";

}  // namespace vexaro::auth
