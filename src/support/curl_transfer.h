#pragma once
// One libcurl transfer with the settings every request of the launcher shares: verified
// TLS (peer and host name), no signals, bodies passed on exactly as sent (no content
// decoding), nothing logged. The clients built on it choose the method, protocols,
// redirects and time limits, and what becomes of the answer's body.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vexaro::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct TransferRequest {
  std::string url;
  const std::string* post_body = nullptr;  // set: a POST of these bytes; none: a GET
  Headers headers;
  const char* protocols = "http,https";  // for the first address and every redirect
  long max_redirects = 0;                 // 0: redirects are answered, not followed
  std::chrono::milliseconds connect_timeout{0};  // 0: libcurl's own
  std::chrono::milliseconds total_timeout{0};    // 0: none
  // Abandon the transfer when fewer than one byte a second arrived over this time.
  std::optional<std::chrono::seconds> stall_timeout;
  std::string ca_file;                   // trust this PEM file instead of the system's. Tests only.
  std::vector<std::string> connect_to;   // "HOST:PORT:CONNECT-HOST:CONNECT-PORT". Tests only.
  bool reuse_connection = false;         // keep the connection open in the handle afterwards
};

struct TransferSink {
  // Once the last response's headers are in, before its first body byte (or at the end of
  // an empty body): its status, URL after redirects and announced length. false refuses
  // the body and stops the transfer.
  std::function<bool(long status, const std::string& final_url, std::optional<std::uint64_t> length)> headers;
  // Each piece of the body; false stops the transfer.
  std::function<bool(const char* data, std::size_t length)> body;
  // Polled during the transfer; true abandons it.
  std::function<bool()> cancelled;
};

struct TransferOutcome {
  enum class End {
    complete,              // the whole answer arrived
    stopped,               // a sink callback stopped it
    cancelled,             // `cancelled` said so
    protocol_refused,      // an address (first or redirect) outside `protocols`
    too_many_redirects,
    failed,                // anything else: `error` says what
    not_configured,        // the handle refused a setting; nothing was sent
  };
  End end = End::failed;
  bool headers_seen = false;  // the headers callback ran
  long status = 0;            // 0 when no status line arrived
  std::string error;          // libcurl's description, valid UTF-8 (empty when complete)
};

// A handle from curl_easy_init (as void*, so callers need not include libcurl). Handles
// live as long as their owner wants, to keep connections for later transfers.
void* new_transfer_handle();
void free_transfer_handle(void* handle);
// Forgets the last transfer's settings and keeps the handle's open connections.
void reset_transfer_handle(void* handle);

// Runs one transfer on `handle`, which keeps no pointer into `request` or `sink` afterwards.
TransferOutcome run_transfer(void* handle, const TransferRequest& request, const TransferSink& sink);

}  // namespace vexaro::http
