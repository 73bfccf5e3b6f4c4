#pragma once
// Fetching over HTTPS only, for the updater: the first address and every redirect must be
// https, certificates are verified (peer and host name), the answer is kept whole up to a
// limit, and a transfer that stalls is abandoned. The bytes are kept exactly as they
// arrive (no content decoding), so what is checked later is what was sent.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "support/http_client.h"
#include "support/result.h"

namespace vexaro::http {

struct HttpsGetOptions {
  Options base;  // time limits, body limit, CA file (tests only), cancel flag
  long max_redirects = 5;
  // Abandon the transfer when fewer than one byte a second arrived over this time.
  std::chrono::seconds stall_timeout{60};
};

// Called while a successful (2xx) answer's body arrives: `started` once, before any
// chunk, with the announced length (none when the server announced none); `received`
// with the size of each chunk.
struct BodyProgress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> received;
};

// GETs `url`. Fails with a readable text when the address is not https, a redirect leaves
// https, the transfer breaks, the body exceeds the limit or time runs out. Any status is
// answered as a Response (its body kept up to the limit); progress is reported only for
// 2xx answers.
Result<Response> https_get(const std::string& url, const Headers& headers, const HttpsGetOptions& options,
                           const BodyProgress* progress = nullptr);

}  // namespace vexaro::http
