#include "auth/token_client.h"

#include <chrono>
#include <iterator>
#include <limits>

#include "support/base64.h"
#include "support/unicode.h"

namespace vexaro::auth {

std::uint64_t unix_now_secs() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

std::string default_token_type() { return kDefaultTokenType; }

// ---------------------------------------------------------------------------------------
// Reading the token answer

namespace {

constexpr const char* kStruct = "struct TokenResponse";
constexpr const char* kStructArray = "struct TokenResponse with 7 elements";
constexpr std::size_t kFieldCount = 7;
constexpr const char* kFieldNames[kFieldCount] = {"access_token", "refresh_token", "id_token",    "token_type",
                                                  "scope",        "session_state", "expires_in"};

// Walks the body for the JSON parser and remembers how far it has read, so that errors
// found by the reader can name their place like the parser's own errors do.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* p, std::size_t* consumed, const char* base) : p_(p), consumed_(consumed), base_(base) {}
  const char& operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    if (consumed_) *consumed_ = static_cast<std::size_t>(p_ - base_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return p_ == other.p_; }
  bool operator!=(const CountingIterator& other) const { return p_ != other.p_; }

 private:
  const char* p_ = nullptr;
  std::size_t* consumed_ = nullptr;
  const char* base_ = nullptr;
};

class TokenResponseReader : public nlohmann::json_sax<json> {
 public:
  explicit TokenResponseReader(std::string_view body) : body_(body) {}

  std::size_t consumed = 0;
  TokenResponse response;
  std::string error;

  bool null() override { return value(json(nullptr), false); }
  bool boolean(bool v) override { return value(json(v), false); }
  bool number_integer(number_integer_t v) override { return value(json(v), true); }
  bool number_unsigned(number_unsigned_t v) override { return value(json(v), true); }
  bool number_float(number_float_t v, const string_t&) override { return value(json(v), true); }
  bool string(string_t& v) override { return value(json(v), false); }
  bool binary(binary_t&) override { return value(json(nullptr), false); }

  bool key(string_t& k) override {
    if (depth_ == 1) key_ = k;
    return true;
  }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    // Drop nlohmann's "[json.exception.parse_error.101] " tag.
    if (const auto end = error.find("] "); !error.empty() && error[0] == '[' && end != std::string::npos)
      error.erase(0, end + 2);
    error = to_valid_utf8(error);
    return false;
  }

 private:
  enum class Root { None, Object, Array };

  // The place after the last byte of the value just read (a number is only known to end
  // once the byte after it has been read).
  std::string position(bool number) const {
    std::size_t at = consumed;
    if (number && at < body_.size() && at > 0) --at;
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i < at; ++i) {
      if (body_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
  }

  bool fail(std::string message, bool number = false) {
    error = to_valid_utf8(message + position(number));
    return false;
  }

  static std::string unexpected(const json& v) {
    if (v.is_null()) return "null";
    if (v.is_boolean()) return "boolean `" + v.dump() + "`";
    if (v.is_number_float()) return "floating point `" + v.dump() + "`";
    if (v.is_number()) return "integer `" + v.dump() + "`";
    return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
  }

  // Index of the field a value at depth 1 belongs to; -1 for members that are ignored.
  int field_index() const {
    if (root_ == Root::Array) return element_ < kFieldCount ? static_cast<int>(element_) : -1;
    for (std::size_t i = 0; i < kFieldCount; ++i)
      if (key_ == kFieldNames[i]) return static_cast<int>(i);
    return -1;
  }

  // Marks the field as seen; a second value for it is refused.
  bool claim(int field) {
    if (seen_[field]) return fail("duplicate field `" + std::string(kFieldNames[field]) + "`");
    seen_[field] = true;
    return true;
  }

  bool value(json v, bool number) {
    if (depth_ == 0) return fail("invalid type: " + unexpected(v) + ", expected " + kStruct, number);
    if (depth_ > 1) return true;
    const int field = field_index();
    if (root_ == Root::Array) ++element_;
    if (field < 0) return true;
    if (root_ == Root::Object && !claim(field)) return false;
    if (field == 6) return read_expires_in(v, number);
    if (v.is_null()) {
      if (field == 0) return fail("invalid type: null, expected a string", number);
      return true;  // null counts as absent
    }
    if (!v.is_string()) return fail("invalid type: " + unexpected(v) + ", expected a string", number);
    std::string text = v.get<std::string>();
    switch (field) {
      case 0: response.access_token = std::move(text); break;
      case 1: response.refresh_token = std::move(text); break;
      case 2: response.id_token = std::move(text); break;
      case 3: response.token_type = std::move(text); break;
      case 4: response.scope = std::move(text); break;
      case 5: response.session_state = std::move(text); break;
      default: break;
    }
    return true;
  }

  bool read_expires_in(const json& v, bool number) {
    if (v.is_null()) return true;
    if (v.is_number_unsigned()) {
      response.expires_in = v.get<std::uint64_t>();
      return true;
    }
    if (v.is_number_integer()) return fail("invalid value: " + unexpected(v) + ", expected u64", number);
    return fail("invalid type: " + unexpected(v) + ", expected u64", number);
  }

  bool open(bool object) {
    if (depth_ == 0) {
      root_ = object ? Root::Object : Root::Array;
    } else if (depth_ == 1) {
      const int field = field_index();
      if (root_ == Root::Array) ++element_;
      if (field >= 0) {
        if (root_ == Root::Object && !claim(field)) return false;
        const char* expected = field == 6 ? "u64" : "a string";
        return fail(std::string("invalid type: ") + (object ? "map" : "sequence") + ", expected " + expected);
      }
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ != 0) return true;
    if (root_ == Root::Array) {
      if (element_ != kFieldCount)
        return fail("invalid length " + std::to_string(element_) + ", expected " + kStructArray);
      return true;
    }
    if (!seen_[0]) return fail("missing field `access_token`");
    return true;
  }

  std::string_view body_;
  Root root_ = Root::None;
  int depth_ = 0;
  std::string key_;
  std::size_t element_ = 0;
  bool seen_[kFieldCount] = {};
};

}  // namespace

Result<TokenResponse> read_token_response(std::string_view body) {
  TokenResponseReader reader(body);
  CountingIterator first(body.data(), &reader.consumed, body.data());
  CountingIterator last(body.data() + body.size(), nullptr, body.data());
  if (!json::sax_parse(first, last, &reader)) {
    if (reader.error.empty()) return make_error("the token response could not be read");
    return make_error(reader.error);
  }
  return std::move(reader.response);
}

// ---------------------------------------------------------------------------------------
// The session

json profile_from_id_token(const std::optional<std::string>& id_token) {
  if (!id_token) return json::object();
  const std::string& token = *id_token;
  const auto first_dot = token.find('.');
  if (first_dot == std::string::npos) return json::object();
  const auto second_dot = token.find('.', first_dot + 1);
  const std::string_view payload = std::string_view(token).substr(
      first_dot + 1, second_dot == std::string::npos ? std::string::npos : second_dot - first_dot - 1);
  const auto bytes = base64url_decode(payload);
  if (!bytes) return json::object();
  json claims = json::parse(*bytes, nullptr, false);
  if (claims.is_discarded()) return json::object();
  return claims;
}

AuthSession session_from_token_response(TokenResponse response, std::uint64_t now) {
  const std::uint64_t lifetime = response.expires_in.value_or(kDefaultExpiresInSecs);
  AuthSession session;
  session.access_token = std::move(response.access_token);
  session.token_type = std::move(response.token_type);
  session.scope = response.scope ? std::move(*response.scope) : std::string(kScope);
  session.refresh_token = std::move(response.refresh_token);
  session.profile = profile_from_id_token(response.id_token);
  session.id_token = std::move(response.id_token);
  session.session_state = std::move(response.session_state);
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
  const std::string body = response.body_error ? std::string() : to_valid_utf8(response.body);
  const bool retryable = !(response.status >= 400 && response.status <= 499);
  return TokenRequestError{
      "Keycloak rejected the token request (" + http::status_line_text(response.status) + "): " + body, retryable};
}

TokenResult request_tokens(const AuthConfig& config, const FormPairs& form, const http::Options& http,
                           const std::function<std::uint64_t()>& clock) {
  const auto answer = http::post(config.authority + kTokenEndpoint, {{"Content-Type", kFormContentType}},
                                 serialize_form_urlencoded(form), http);
  return token_result_from_answer(answer, clock ? clock() : unix_now_secs());
}

void send_logout_request(const AuthConfig& config, const FormPairs& form, const http::Options& http) {
  (void)http::post(config.authority + kLogoutEndpoint, {{"Content-Type", kFormContentType}},
                   serialize_form_urlencoded(form), http);
}

}  // namespace vexaro::auth
