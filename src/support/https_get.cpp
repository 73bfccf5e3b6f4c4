/*
 * Fetches an https address into memory by driving run_transfer with its own sink. The address is
 * checked before a handle is made, and the protocol setting holds redirects to the same rule. The
 * headers callback runs first and decides whether progress is reported; the body callback then
 * collects the pieces. Unlike post, a transfer that breaks off gives an error and no partial
 * Response.
 */
#include "support/https_get.h"

#include <memory>

#include "support/url.h"

namespace vexaro::http {

Result<Response> https_get(const std::string& url, const Headers& headers, const HttpsGetOptions& options,
                           const BodyProgress* progress) {
  const auto parsed = parse_url(url);
  if (!parsed || parsed->scheme != "https") return make_error("only https addresses are fetched: " + url);
  std::unique_ptr<void, void (*)(void*)> handle(new_transfer_handle(), free_transfer_handle);
  if (!handle) return make_error("the HTTP client could not be created");

  TransferRequest request;
  request.url = url;
  request.headers = headers;
  // Applies to redirects as well: one that leads to http ends as protocol_refused.
  request.protocols = "https";
  request.max_redirects = options.max_redirects;
  request.connect_timeout = options.base.connect_timeout;
  request.total_timeout = options.base.total_timeout;
  request.stall_timeout = options.stall_timeout;
  request.ca_file = options.base.ca_file;

  const std::size_t limit = options.base.max_body_bytes;
  Response response;
  bool too_large = false;
  bool success = false;
  TransferSink sink;
  sink.headers = [&](long status, const std::string&, std::optional<std::uint64_t> length) {
    // An announced length over the limit is refused before any of it is kept.
    if (length && *length > limit) return !(too_large = true);
    // The body of a 404, for example, is still collected, but without progress reports.
    success = status >= 200 && status < 300;
    if (success && progress && progress->started) progress->started(length);
    return true;
  };
  sink.body = [&](const char* data, std::size_t length) {
    // Counts the bytes that really arrive, as the length may not have been announced.
    if (response.body.size() + length > limit) return !(too_large = true);
    response.body.append(data, length);
    if (success && progress && progress->received) progress->received(length);
    return true;
  };
  const std::atomic<bool>* cancel = options.base.cancel;
  sink.cancelled = [cancel] { return cancel && cancel->load(); };

  const TransferOutcome outcome = run_transfer(handle.get(), request, sink);
  using End = TransferOutcome::End;
  switch (outcome.end) {
    case End::complete: break;
    case End::not_configured: return make_error("the HTTP client could not be created");
    // Both sink callbacks refuse only over the limit, so a stop has this one meaning.
    case End::stopped: return make_error("the answer exceeds " + std::to_string(limit) + " bytes");
    case End::cancelled: return make_error("the transfer was cancelled");
    case End::protocol_refused: return make_error("a redirect left https");  // the first address is https
    case End::too_many_redirects: return make_error("too many redirects");
    case End::failed: return make_error(outcome.error);
  }
  response.status = outcome.status;
  return response;
}

}  // namespace vexaro::http
