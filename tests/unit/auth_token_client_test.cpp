// The token endpoint client: reading the token answer, turning answers into sessions or
// errors, the ID token's claims, and the PKCE values.
#include <gtest/gtest.h>

#include <limits>

#include "auth/sign_in.h"
#include "auth/token_client.h"
#include "framework/json.h"
#include "support/base64.h"
#include "support/http_client.h"

namespace vexaro::auth {
namespace {

// Unpadded URL-safe encoding, the form the pieces of an ID token have. As it yields neither a dot
// nor a fill character, the tests can join its results with dots into whole tokens.
std::string b64(std::string_view text) { return base64url_encode(text); }

struct ReadCase {
  const char* name;
  std::string body;
  std::string error_prefix;  // empty: the body reads
};

// Each body must be refused with a message that says what is wrong and, for most, where. A known
// member counts as seen even when its value is null, so a null `id_token` followed by a text one
// is a duplicate. In an array, positions stand for members, so its length must be exactly 7.
TEST(TokenResponseReader, RefusesWhatIsNotATokenResponse) {
  // The columns can be checked by hand. `{"token_type":"Bearer"}` is 23 characters, and the
  // missing member is only known at its closing brace. In the nested case the text before the
  // brackets is 24 characters, so column 88 is the 64th bracket: reading stops at the bound, well
  // before all 100 are consumed.
  const ReadCase cases[] = {
      {"missing access token", R"({"token_type":"Bearer"})", "missing field `access_token` at line 1 column 23"},
      {"known member twice", R"({"access_token":"a","scope":"x","scope":"y"})", "duplicate field `scope` at line 1"},
      {"twice even when null", R"({"access_token":"a","id_token":null,"id_token":"t"})", "duplicate field `id_token`"},
      {"number for text", "{\n  \"access_token\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 19"},
      {"null access token", R"({"access_token":null})", "invalid type: null, expected a string"},
      {"negative lifetime", R"({"access_token":"a","expires_in":-5})", "invalid value: integer `-5`, expected u64"},
      {"fractional lifetime", R"({"access_token":"a","expires_in":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {"text lifetime", R"({"access_token":"a","expires_in":"300"})", "invalid type: string \"300\", expected u64"},
      {"object for text", R"({"access_token":"a","refresh_token":{}})", "invalid type: map, expected a string"},
      {"short array", R"(["a"])", "invalid length 1, expected struct TokenResponse with 7 elements"},
      {"long array", R"(["a",null,null,null,null,null,null,1])",
       "invalid length 8, expected struct TokenResponse with 7 elements"},
      {"a string", R"("text")", "invalid type: string \"text\", expected struct TokenResponse"},
      {"not JSON", "not json", "parse error at line 1, column 2: syntax error while parsing value - invalid literal"},
      {"empty", "", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input"},
      {"trailing text", R"({"access_token":"a"} x)", "parse error at line 1, column 22: syntax error"},
      {"nested past the bound", R"({"access_token":"a","x":)" + std::string(100, '['),
       "recursion limit exceeded at line 1 column 88"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = read_token_response(c.body);
    // Stops the test if the body was read, because `error()` below is only meaningful on a failed
    // result.
    ASSERT_FALSE(r);
    // `rfind` with start position 0 can match only at the very beginning, so this is a starts-with
    // check: 0 on a match, `npos` otherwise. It lets the cases leave out the tail of a parser
    // message.
    EXPECT_EQ(r.error().rfind(c.error_prefix, 0), 0u) << r.error();
  }
}

TEST(TokenResponseReader, ReadsObjectsAndArrays) {
  // Every known member is present, so no default can hide a member that was not read.
  // `not-before-policy` is an unknown member and must not make the reading fail.
  auto full = read_token_response(
      R"({"access_token":"at","refresh_token":"rt","id_token":"it","token_type":"DPoP","scope":"openid",)"
      R"("session_state":"ss","expires_in":600,"not-before-policy":0})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->access_token, "at");
  EXPECT_EQ(full->refresh_token, "rt");
  EXPECT_EQ(full->id_token, "it");
  EXPECT_EQ(full->token_type, "DPoP");
  EXPECT_EQ(full->scope, "openid");
  EXPECT_EQ(full->session_state, "ss");
  EXPECT_EQ(full->expires_in, 600u);

  // Null counts as absent; unknown members are skipped, however often and whatever they hold.
  auto sparse = read_token_response(
      R"({"access_token":"at","token_type":null,"expires_in":null,"x":[1,{"access_token":2}],"x":3})");
  ASSERT_TRUE(sparse) << sparse.error();
  // A null `token_type` gets the default here in the reader, while a null `expires_in` stays
  // empty. The default lifetime is applied later, when the session is built.
  EXPECT_EQ(sparse->token_type, "Bearer");
  EXPECT_FALSE(sparse->expires_in);
  EXPECT_FALSE(sparse->refresh_token);

  // The array form has no names: the first slot is the access token, the second the refresh token
  // and the seventh the lifetime. Null slots act like absent members. The lifetime used is 2^64 -
  // 1, the largest u64, and must arrive exactly, without passing through a double.
  auto array = read_token_response(R"(["at","rt",null,null,"openid",null,18446744073709551615])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->access_token, "at");
  EXPECT_EQ(array->refresh_token, "rt");
  EXPECT_FALSE(array->id_token);
  EXPECT_EQ(array->token_type, "Bearer");
  EXPECT_EQ(array->expires_in, std::numeric_limits<std::uint64_t>::max());
}

// Covers every way to end without a session. The 4xx answers are final, since repeating the same
// request would be refused again; no answer, 3xx, 5xx and an unreadable 2xx body may be retried.
TEST(TokenAnswer, StatusesDecideMessageAndRetry) {
  struct Case {
    const char* name;
    // A failed `Result` stands for a request that got no HTTP answer at all. In a response the
    // third field is the error met while reading the body, empty when the body arrived whole.
    Result<http::Response> answer;
    std::string message;
    bool retryable;
  };
  // A body with a read error is not quoted: the 500 case drops "partial" and its message ends
  // after the colon, and the 200 case reports the read error instead of parsing "{". Bytes that
  // are not UTF-8 become U+FFFD, so "\xff" turns into the three bytes EF BF BD and the message
  // stays valid text.
  const Case cases[] = {
      {"no answer", make_error("Couldn't connect to server"), "Could not reach Keycloak: Couldn't connect to server", true},
      {"provider refuses", http::Response{400, R"({"error":"invalid_grant"})", {}},
       R"(Keycloak rejected the token request (400 Bad Request): {"error":"invalid_grant"})", false},
      {"unauthorized client", http::Response{401, "no", {}}, "Keycloak rejected the token request (401 Unauthorized): no",
       false},
      {"last of the 4xx", http::Response{499, "", {}},
       "Keycloak rejected the token request (499 <unknown status code>): ", false},
      {"provider down", http::Response{503, "down", {}},
       "Keycloak rejected the token request (503 Service Unavailable): down", true},
      {"redirect not followed", http::Response{302, "", {}}, "Keycloak rejected the token request (302 Found): ", true},
      {"unreadable error body", http::Response{500, "partial", std::string("Transferred a partial file")},
       "Keycloak rejected the token request (500 Internal Server Error): ", true},
      {"bad bytes in the body", http::Response{400, "bad \xff byte", {}},
       "Keycloak rejected the token request (400 Bad Request): bad \xEF\xBF\xBD byte", false},
      {"2xx not JSON", http::Response{200, "<html>", {}},
       "Could not parse the token response: parse error at line 1, column 1: syntax error while parsing value - "
       "invalid literal; last read: '<'",
       true},
      {"2xx body cut off", http::Response{200, "{", std::string("the answer exceeds 1048576 bytes")},
       "Could not parse the token response: the answer exceeds 1048576 bytes", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = token_result_from_answer(c.answer, 100);
    // `get_if` gives null when the variant holds a session, so the assertion below must come
    // before the fields are read.
    const auto* error = std::get_if<TokenRequestError>(&result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message, c.message);
    EXPECT_EQ(error->retryable, c.retryable);
  }
}

// What a session contains when the answer leaves members out, and how its expiry is computed from
// the current time passed as the last argument.
TEST(TokenAnswer, SessionDefaultsAndSaturatingExpiry) {
  const std::string profile = b64(R"({"email":"ada@vexaro.test","name":"Ada"})");
  auto result = token_result_from_answer(
      http::Response{200, R"({"access_token":"at","id_token":"h.)" + profile + R"(.s"})", {}}, 1000);
  auto* session = std::get_if<AuthSession>(&result);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->token_type, "Bearer");
  EXPECT_EQ(session->scope, "openid profile email");
  // With no `expires_in` a lifetime of 300 seconds is assumed: 1000 + 300 = 1300.
  EXPECT_EQ(session->expires_at, 1300u);
  EXPECT_EQ(session->profile.value(), json::parse(R"({"email":"ada@vexaro.test","name":"Ada"})"));
  EXPECT_FALSE(session->refresh_token);

  // Any 2xx status, not only 200, leads to a session. Plain u64 addition of 1000 and 2^64 - 1
  // would wrap around to 999, a session long expired, so the sum must stop at the largest value.
  auto forever = token_result_from_answer(
      http::Response{201, R"({"access_token":"at","expires_in":18446744073709551615})", {}}, 1000);
  ASSERT_TRUE(std::holds_alternative<AuthSession>(forever));
  EXPECT_EQ(std::get<AuthSession>(forever).expires_at, std::numeric_limits<std::uint64_t>::max());
}

// Only the piece after the first dot is read as claims; "h" and "sig" are not even valid content
// for their places. A payload that cannot be decoded or parsed gives an empty object rather than
// an error, so a sign-in does not fail over a missing profile.
TEST(IdTokenProfile, ClaimsOrEmptyObject) {
  const std::string object = b64(R"({"email":"a@b.test","name":"A"})");
  ASSERT_EQ(object.find('='), std::string::npos);
  // Three tildes after six leading bytes start on a group boundary. 7E 7E 7E splits into the
  // six-bit values 31, 39, 57 and 62, and 62 is `-` in the URL-safe alphabet but `+` in the
  // standard one. Swapping that character leaves a payload that is wrong in its alphabet alone.
  std::string standard = b64(R"({"a":"~~~"})");
  ASSERT_NE(standard.find('-'), std::string::npos);
  standard[standard.find('-')] = '+';
  struct Case {
    const char* name;
    std::optional<std::string> token;
    json profile;
  };
  // The result is whatever JSON value the payload holds, so an array comes back as an array.
  // Unlike the token answer, where a known member given twice is refused, a repeated claim is
  // accepted.
  const Case cases[] = {
      {"no ID token", std::nullopt, json::object()},
      {"three pieces", "h." + object + ".sig", json::parse(R"({"email":"a@b.test","name":"A"})")},
      {"two pieces", "h." + object, json::parse(R"({"email":"a@b.test","name":"A"})")},
      {"padded payload", "h." + b64("{\"a\":1}") + "=.sig", json::object()},
      {"no dot", object, json::object()},
      {"standard alphabet", "h." + standard + ".s", json::object()},
      {"not JSON", "h." + b64("not json") + ".s", json::object()},
      {"an array", "h." + b64("[1,\"two\"]") + ".s", json::parse(R"([1,"two"])")},
      {"surplus bits", "h.eyJ9x.s", json::object()},
      {"a repeated claim takes the last value", "h." + b64(R"({"name":"first","name":"last"})") + ".s",
       json::parse(R"({"name":"last"})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(profile_from_id_token(c.token).value(), c.profile);
  }
}

// The challenge is the SHA-256 digest of the verifier's characters, not of the bytes they decode
// to, in unpadded URL-safe base64. A 32-byte digest always gives 43 characters.
TEST(Pkce, MatchesTheRfc7636Example) {
  // RFC 7636, Appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, RandomTokensAreUrlSafeWithoutFill) {
  // Each full group of 3 bytes becomes 4 characters, and a rest of 1 or 2 bytes becomes 2 or 3. So
  // 32 bytes give 40 + 3 = 43 characters and 16 bytes give 20 + 2 = 22.
  for (const auto& [bytes, length] : {std::pair<std::size_t, std::size_t>{32, 43}, {16, 22}}) {
    const std::string a = random_url_token(bytes), b = random_url_token(bytes);
    EXPECT_EQ(a.size(), length);
    EXPECT_NE(a, b);
    // The allowed set has no `=`, so this also proves that no fill was added.
    EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
    EXPECT_EQ(base64url_decode(a)->size(), bytes);
  }
}

TEST(Base64, StandardWithFillAndStrictUrlSafeReading) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  // FB FF is 11111011 11111111, read as 111110, 111111 and 1111 with two zero bits added: 62, 63
  // and 60. The first two are the values on which the alphabets differ, so this pair tells the
  // encoders apart.
  EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
  EXPECT_EQ(base64url_decode("-_8"), "\xfb\xff");
  EXPECT_EQ(base64url_decode("Zm9v"), "foo");
  EXPECT_FALSE(base64url_decode("Zg=="));  // fill is refused
  EXPECT_FALSE(base64url_decode("Z"));     // a lone character carries no byte
  // `g` is 32 and `h` is 33, so "Zg" and "Zh" differ only in the four bits that belong to no byte.
  // Accepting both would give one value two spellings.
  EXPECT_FALSE(base64url_decode("Zh"));    // non-zero surplus bits
  EXPECT_FALSE(base64url_decode("+/8"));   // standard alphabet
}

}  // namespace
}  // namespace vexaro::auth
