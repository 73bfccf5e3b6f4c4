#pragma once
// A small HTTP client over libcurl for the launcher's own requests. Certificates are
// always verified (peer and host name), redirects are never followed, only http and https
// are spoken, every request is bounded in time and in the size of the answer it keeps,
// and nothing of a request or an answer is logged.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/curl_transfer.h"
#include "support/result.h"

namespace vexaro::http {

struct Options {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};
  // Answers with a longer body are cut off; the body then counts as unreadable.
  std::size_t max_body_bytes = 1024 * 1024;
  // Trust this PEM bundle instead of the system's certificate authorities. Tests only.
  std::string ca_file;
  // When set and true, a request in flight is abandoned as soon as possible.
  const std::atomic<bool>* cancel = nullptr;
};

struct Response {
  long status = 0;
  std::string body;
  // Set when the status arrived but the body could not be read whole (the connection
  // broke, the time ran out, or the body exceeded the limit); `body` is then partial.
  std::optional<std::string> body_error;
};

// Sends one POST request with a fresh connection. Fails, with the client's description
// of the fault, when the request could not be sent or no status line arrived.
Result<Response> post(const std::string& url, const Headers& headers, const std::string& body, const Options& options);

// "<code> <reason phrase>", the phrase being the standard one for the code, or
// "<unknown status code>" when it has none ("400 Bad Request", "599 <unknown status code>").
std::string status_line_text(long status);

}  // namespace vexaro::http
