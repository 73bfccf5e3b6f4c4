/*
 * Talks to the authority's token and logout endpoints and turns a token answer into a session or
 * an error. request_tokens posts the form and passes whatever came back to
 * token_result_from_answer, which sorts it by status. A 2xx body is parsed to a JSON tree, checked
 * field by field by TokenResponseReader and made into an AuthSession with an absolute expiry time.
 * Nothing here keeps state between calls, and failures to connect or parse come back as values
 * with a retryable flag.
 */
#include "auth/token_client.h"

#include <chrono>
#include <limits>
#include <variant>

#include "support/json_reader.h"
#include "support/unicode.h"

namespace vexaro::auth {

// A clock set before 1970 gives a negative count, which would become a huge number when cast to
// unsigned; it is clamped to 0.
std::uint64_t unix_now_secs() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

// ---------------------------------------------------------------------------------------
// Reading the token answer

namespace {

constexpr const char* kStruct = "struct TokenResponse";
constexpr const char* kStructArray = "struct TokenResponse with 7 elements";
constexpr std::size_t kFieldCount = 7;
// The position in this table is the field number used throughout the reader: by field_index, the
// seen flags, the switch in read_field and the array form of the answer. A change of order has to
// be made in all of them, and expires_in is tested for as 6.
constexpr const char* kFieldNames[kFieldCount] = {"access_token", "refresh_token", "id_token",    "token_type",
                                                  "scope",        "session_state", "expires_in"};

// Reads the parsed answer in document order, so the first fault found is the first in
// the text; each fault names the place where its value ends.
class TokenResponseReader {
 public:
  // Keeps only a view of the body, used to work out the place of a fault, so the text must outlive
  // the reader.
  explicit TokenResponseReader(std::string_view body) : body_(body) {}

  Result<TokenResponse> read(const JsonNode& root) {
    TokenResponse response;
    if (root.kind == JsonNode::Kind::Scalar)
      return fail("invalid type: " + json_unexpected(root) + ", expected " + kStruct, root.start);
    if (root.kind == JsonNode::Kind::Array) {
      // Elements are checked before the length, so a wrong type among the first seven is reported
      // ahead of a wrong count: ["a", 5] fails on the 5, not on having 2 elements. Elements past
      // the seventh are not looked at, only counted.
      for (std::size_t i = 0; i < root.items.size() && i < kFieldCount; ++i)
        if (auto r = read_field(response, static_cast<int>(i), root.items[i]); !r) return make_error(r.error());
      if (root.items.size() != kFieldCount)
        return fail("invalid length " + std::to_string(root.items.size()) + ", expected " + kStructArray, root.end);
      return response;
    }
    bool seen[kFieldCount] = {};
    for (const auto& [key, value] : root.members) {
      const int field = field_index(key);
      if (field < 0) continue;  // other members are skipped, however often and however deep
      if (seen[field]) return fail("duplicate field `" + std::string(kFieldNames[field]) + "`", value.start);
      // Marked before the value is read, so a null counts as given too: "scope" as null and later
      // as a string is a duplicate.
      seen[field] = true;
      if (auto r = read_field(response, field, value); !r) return make_error(r.error());
    }
    // Only the access token is required in the object form; an absent token_type keeps the default
    // set in TokenResponse.
    if (!seen[0]) return fail("missing field `access_token`", root.end);
    return response;
  }

 private:
  static int field_index(const std::string& key) {
    for (std::size_t i = 0; i < kFieldCount; ++i)
      if (key == kFieldNames[i]) return static_cast<int>(i);
    return -1;
  }

  Error fail(const std::string& message, std::size_t at) const {
    return make_error(to_valid_utf8(message + json_place(body_, at)));
  }

  // Arrays and objects are refused for every field first, then expires_in goes its own way. For
  // the text fields, null leaves the member as it was constructed, except for access_token, where
  // it is an error.
  Result<void> read_field(TokenResponse& response, int field, const JsonNode& v) const {
    const char* expected = field == 6 ? "u64" : "a string";
    if (v.kind != JsonNode::Kind::Scalar)
      return fail("invalid type: " + json_unexpected(v) + ", expected " + expected, v.start);
    if (field == 6) return read_expires_in(response, v);
    if (v.is_null()) {
      if (field == 0) return fail("invalid type: null, expected a string", v.start);
      return ok();  // null counts as absent
    }
    if (!v.is_string()) return fail("invalid type: " + json_unexpected(v) + ", expected a string", v.start);
    std::string text = v.text();
    switch (field) {
      case 0: response.access_token = std::move(text); break;
      case 1: response.refresh_token = std::move(text); break;
      case 2: response.id_token = std::move(text); break;
      case 3: response.token_type = std::move(text); break;
      case 4: response.scope = std::move(text); break;
      case 5: response.session_state = std::move(text); break;
      default: break;
    }
    return ok();
  }

  // Numbers are not converted from other types: 3600 is taken, -1 is an invalid value, and 1.5 or
  // the string "3600" is an invalid type.
  Result<void> read_expires_in(TokenResponse& response, const JsonNode& v) const {
    if (v.is_null()) return ok();
    if (const auto* n = std::get_if<std::uint64_t>(&v.scalar)) {
      response.expires_in = *n;
      return ok();
    }
    // A negative integer (any other reads as unsigned).
    if (std::holds_alternative<std::int64_t>(v.scalar))
      return fail("invalid value: " + json_unexpected(v) + ", expected u64", v.start);
    return fail("invalid type: " + json_unexpected(v) + ", expected u64", v.start);
  }

  std::string_view body_;
};

}  // namespace

// The whole body is parsed before any field is checked, so a syntax error near the end wins over a
// wrong field near the start.
Result<TokenResponse> read_token_response(std::string_view body) {
  auto tree = read_json(body);
  if (!tree) return make_error(tree.error());
  return TokenResponseReader(body).read(*tree);
}

// ---------------------------------------------------------------------------------------
// The session

AuthSession session_from_token_response(TokenResponse response, std::uint64_t now) {
  const std::uint64_t lifetime = response.expires_in.value_or(kDefaultExpiresInSecs);
  AuthSession session;
  session.access_token = std::move(response.access_token);
  session.token_type = std::move(response.token_type);
  session.scope = response.scope ? std::move(*response.scope) : std::string(kScope);
  session.refresh_token = std::move(response.refresh_token);
  // The profile has to be read before the next line moves the ID token out of the response.
  session.profile = profile_from_id_token(response.id_token);
  session.id_token = std::move(response.id_token);
  session.session_state = std::move(response.session_state);
  // Compares against the room left above now, because the sum itself could wrap. With now 1000, a
  // lifetime of 3600 gives 4600, while the largest lifetime would wrap to 999 and look long
  // expired; it gives the maximum instead.
  session.expires_at = lifetime > std::numeric_limits<std::uint64_t>::max() - now
                           ? std::numeric_limits<std::uint64_t>::max()
                           : now + lifetime;
  return session;
}

TokenResult token_result_from_answer(const Result<http::Response>& answer, std::uint64_t now) {
  if (!answer) return TokenRequestError{"Could not reach Keycloak: " + to_valid_utf8(answer.error()), true};
  const http::Response& response = *answer;
  if (response.status >= 200 && response.status <= 299) {
    if (response.body_error)
      return TokenRequestError{"Could not parse the token response: " + to_valid_utf8(*response.body_error), true};
    auto parsed = read_token_response(response.body);
    if (!parsed) return TokenRequestError{"Could not parse the token response: " + parsed.error(), true};
    return session_from_token_response(std::move(*parsed), now);
  }
  // If the body of a rejection could not be read, the status is still reported, with empty text
  // after it; the status alone decides whether the error is final.
  const std::string body = response.body_error ? std::string() : to_valid_utf8(response.body);
  // Every 4xx is final, 429 included; a 302 or 503 stays retryable.
  const bool retryable = !(response.status >= 400 && response.status <= 499);
  return TokenRequestError{
      "Keycloak rejected the token request (" + http::status_line_text(response.status) + "): " + body, retryable};
}

TokenResult request_tokens(const AuthConfig& config, const FormPairs& form, const http::Options& http,
                           const std::function<std::uint64_t()>& clock) {
  const auto answer = http::post(config.authority + kTokenEndpoint, {{"Content-Type", kFormContentType}},
                                 serialize_form_urlencoded(form), http);
  // The clock is asked after the post has returned, so the lifetime counts from the arrival of the
  // answer. An empty clock function falls back to the system time.
  return token_result_from_answer(answer, clock ? clock() : unix_now_secs());
}

void send_logout_request(const AuthConfig& config, const FormPairs& form, const http::Options& http) {
  (void)http::post(config.authority + kLogoutEndpoint, {{"Content-Type", kFormContentType}},
                   serialize_form_urlencoded(form), http);
}

}  // namespace vexaro::auth
