#pragma once
// The browser sign-in: OpenID Connect authorization code with PKCE (S256), the system
// browser, and a loopback redirect listener.
#include <cstddef>
#include <string>
#include <string_view>

#include "auth/auth_state.h"
#include "framework/app.h"
#include "support/result.h"

namespace vexaro::auth {

inline constexpr const char* kSignInNotConfigured = "Sign-in was attempted before the deployment was configured.";

// `bytes` bytes from the system's cryptographic generator as unpadded URL-safe Base64
// (32 bytes give 43 characters, 16 give 22).
std::string random_url_token(std::size_t bytes);

// The S256 challenge of a verifier: unpadded URL-safe Base64 of SHA-256 of its text.
std::string pkce_challenge(std::string_view verifier);

// authority + kAuthEndpoint with the query pairs client_id, response_type, scope,
// redirect_uri, state, code_challenge, code_challenge_method appended (after any query the
// authority has). Fails with "Invalid Keycloak authority: " + the parser's error.
Result<std::string> authorization_url(const AuthConfig& config, const std::string& redirect_uri,
                                      const std::string& state, const std::string& challenge);

// The sign_in command: opens the authorization URL in the system browser, waits for the
// redirect, exchanges the code and signs the user in. The new status, or the error text.
Result<AuthStatus> sign_in(fw::App& app, AuthState& state);

}  // namespace vexaro::auth
