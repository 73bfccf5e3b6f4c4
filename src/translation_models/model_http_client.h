#pragma once
// The one HTTP client of the translation-model service, over libcurl: plain GETs, 180 s
// per request (connection, request and the whole body), at most 3 redirects, https for
// the first URL and every hop, TLS verified, bodies passed on exactly as sent (no content
// decoding). Connections are kept between requests: finished transfers return their
// handle, with its open connections, to a small pool.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/result.h"

namespace vexaro::translation_models {

struct ModelHttpOptions {
  std::chrono::seconds total_timeout{180};
  long max_redirects = 3;
  // Tests only: trust this PEM file instead of the system's authorities, and connect to
  // other addresses than DNS gives ("HOST:PORT:CONNECT-HOST:CONNECT-PORT" entries).
  std::string ca_file;
  std::vector<std::string> connect_to;
};

struct ModelResponse {
  long status = 0;
  std::string final_url;  // the URL of the last response, after redirects
  bool body_read = false;  // false: the status or URL was refused and the body left unread
  std::vector<std::uint8_t> body;
  bool too_large = false;  // the body passed the limit; reading stopped there
  std::optional<std::string> body_error;  // the body could not be read whole
};

class ModelHttpClient {
 public:
  explicit ModelHttpClient(ModelHttpOptions options = {});
  ~ModelHttpClient();
  ModelHttpClient(const ModelHttpClient&) = delete;
  ModelHttpClient& operator=(const ModelHttpClient&) = delete;

  // GETs `url`. Once the last response's headers are in, `wants_body(status, final_url)`
  // decides whether its body is read at all; a body longer than `max_body` stops the
  // transfer as soon as the limit is passed. `cancelled`, polled during the transfer,
  // abandons it. Fails with the client's error text when no response arrived.
  Result<ModelResponse> get(const std::string& url, std::size_t max_body,
                            const std::function<bool(long status, const std::string& final_url)>& wants_body,
                            const std::function<bool()>& cancelled = {});

 private:
  void* take_handle();
  void give_back(void* handle);

  const ModelHttpOptions options_;
  std::mutex pool_mutex_;
  std::vector<void*> idle_;
};

}  // namespace vexaro::translation_models
