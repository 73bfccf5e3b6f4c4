// The token answer reader and the ID token's claims on arbitrary bodies.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/token_client.h"
#include "framework/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto response = vexaro::auth::read_token_response(body);
  if (response.ok()) (void)vexaro::auth::profile_from_id_token(response->id_token);
  // The same bytes as an ID token: its pieces are outside input too.
  (void)vexaro::auth::profile_from_id_token(std::optional<std::string>(body));
  return 0;
}
