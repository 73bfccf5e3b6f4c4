#pragma once
// The token endpoint client: every exchange with the authority's token endpoint (the
// authorization-code grant of the browser sign-in, the refresh grant of restore and
// refresh) and the logout request.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "auth/auth_state.h"
#include "support/http_client.h"
#include "support/result.h"

namespace vexaro::auth {

// The wall clock in whole seconds since the Unix epoch; 0 before the epoch.
std::uint64_t unix_now_secs();

// The JSON answer of a successful token request.
struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;
  std::string token_type = kDefaultTokenType;
  std::optional<std::string> scope;
  std::optional<std::string> session_state;
  std::optional<std::uint64_t> expires_in;
};

// Reads a token answer strictly: an object (other members ignored, null counting as
// absent for the optional ones, a known member given twice refused) or an array of the
// seven values in declaration order. Errors read like a strict deserializer's, with the
// place of the fault: "missing field `access_token` at line 1 column 2",
// "duplicate field `scope` at line 1 column 30", "invalid type: integer `5`, expected a
// string at line 1 column 19", "invalid length 2, expected struct TokenResponse with 7
// elements at line 1 column 10", the JSON parser's own message for bad syntax, or
// "recursion limit exceeded" for nesting deeper than 64 levels.
Result<TokenResponse> read_token_response(std::string_view body);

// The claims of the ID token's payload (its second dot-separated piece, unpadded URL-safe
// Base64 of JSON): any JSON value, or an empty object when there is no ID token, no second
// piece, or the piece does not decode or parse. The signature is not checked.
// (id_token_profile.cpp)
JsonBox profile_from_id_token(const std::optional<std::string>& id_token);

// The session of a token answer received at `now`: scope kScope when absent, expires_at
// now + expires_in (kDefaultExpiresInSecs when absent), saturating at the largest value.
AuthSession session_from_token_response(TokenResponse response, std::uint64_t now);

// The outcome of a token request from what the HTTP client returned:
//   no answer            "Could not reach Keycloak: " + description, retryable
//   2xx, bad body        "Could not parse the token response: " + description, retryable
//   400 to 499           "Keycloak rejected the token request (" + status + "): " + body, final
//   any other status     the same message, retryable
TokenResult token_result_from_answer(const Result<http::Response>& answer, std::uint64_t now);

// Posts the form to authority + kTokenEndpoint and reads the answer; `clock` gives the time
// at which the answer arrived.
TokenResult request_tokens(const AuthConfig& config, const FormPairs& form, const http::Options& http,
                           const std::function<std::uint64_t()>& clock);

// Posts the form to authority + kLogoutEndpoint; the answer and any failure are ignored.
void send_logout_request(const AuthConfig& config, const FormPairs& form, const http::Options& http);

}  // namespace vexaro::auth
