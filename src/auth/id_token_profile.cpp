// The claims of an ID token, read as JSON apart from the token answer's reader.
#include "auth/token_client.h"
#include "support/base64.h"
#include "support/json.h"
#include "support/json_reader.h"

namespace vexaro::auth {
namespace {

// An ID token's claims nest a few levels (roles inside resource access inside the
// claims); deeper text is no profile.
constexpr std::size_t kProfileMaxDepth = 16;

}  // namespace

JsonBox profile_from_id_token(const std::optional<std::string>& id_token) {
  if (!id_token) return json::object();
  const std::string& token = *id_token;
  const auto first_dot = token.find('.');
  if (first_dot == std::string::npos) return json::object();
  const auto second_dot = token.find('.', first_dot + 1);
  const std::string_view payload = std::string_view(token).substr(
      first_dot + 1, second_dot == std::string::npos ? std::string::npos : second_dot - first_dot - 1);
  const auto bytes = base64url_decode(payload);
  if (!bytes) return json::object();
  auto claims = parse_json(*bytes, kProfileMaxDepth);
  if (!claims) return json::object();
  return std::move(*claims);
}

}  // namespace vexaro::auth
