/*
 * Runs one blocking libcurl transfer and feeds the answer to a sink. run_transfer puts the
 * settings on the handle and performs the request; meanwhile libcurl calls on_body and
 * on_progress, which reach the sink through a Transfer on run_transfer's stack. Afterwards those
 * pointers are cleared and libcurl's code becomes one End value. Optional settings that a request
 * leaves out, such as its CA file or time limits, keep the handle's earlier value, so a handle
 * used again needs reset_transfer_handle in between.
 */
#include "support/curl_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "support/unicode.h"

namespace vexaro::http {
namespace {

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// curl_slist_append copies the line and returns the head of the list, or null with the old list
// untouched. On failure `list` therefore still owns its nodes. On success the old pointer is
// released before the reset, which would otherwise free nodes the new head belongs to.
bool append(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (!next) return false;
  (void)list.release();
  list.reset(next);
  return true;
}

// State of one run_transfer call, handed to the callbacks as their user pointer. `headers_seen`
// keeps the headers callback to a single run; `stopped` tells a refusal by the sink from other
// write errors.
struct Transfer {
  CURL* curl = nullptr;
  const TransferSink* sink = nullptr;
  bool headers_seen = false;
  bool stopped = false;

  // False when the sink refuses the body.
  bool headers_in() {
    // Set before the sink is asked, so a refusal also counts as seen.
    headers_seen = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    char* url = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url);
    // libcurl reports -1 for an unknown length, which becomes nullopt; an announced length of 0 is
    // passed on as 0.
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (!sink->headers) return true;
    return sink->headers(status, url ? url : "",
                         length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
  }
};

// The first piece triggers the headers callback, and if that refuses, the piece never reaches the
// body callback. Without a body callback the bytes are accepted and dropped.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if ((!t->headers_seen && !t->headers_in()) || (t->sink->body && !t->sink->body(data, n))) {
    t->stopped = true;
    return 0;  // makes libcurl stop with a write error
  }
  return n;
}

// A nonzero result makes libcurl end with CURLE_ABORTED_BY_CALLBACK, which run_transfer reports as
// cancelled.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->sink->cancelled && t->sink->cancelled() ? 1 : 0;
}

// libcurl reads 0 as "use the default" or "no limit", so anything not positive becomes 1 ms
// instead.
long to_millis(std::chrono::milliseconds d) { return d.count() > 0 ? static_cast<long>(d.count()) : 1L; }

}  // namespace

void* new_transfer_handle() {
  // Threads that arrive together wait here until the global setup has finished, and only then
  // create their handles.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return curl_easy_init();
}

void free_transfer_handle(void* handle) {
  if (handle) curl_easy_cleanup(static_cast<CURL*>(handle));
}

void reset_transfer_handle(void* handle) { curl_easy_reset(static_cast<CURL*>(handle)); }

TransferOutcome run_transfer(void* handle, const TransferRequest& request, const TransferSink& sink) {
  CURL* c = static_cast<CURL*>(handle);
  TransferOutcome outcome;
  TransferOutcome not_configured;
  not_configured.end = TransferOutcome::End::not_configured;
  // libcurl keeps the pointer to this list and to `connect_to` below rather than a copy, so both
  // must live until the transfer is over.
  Slist headers;
  for (const auto& [name, value] : request.headers)
    if (!append(headers, name + ": " + value)) return not_configured;
  // libcurl would otherwise announce "Expect: 100-continue" for larger bodies.
  if (request.post_body && !append(headers, "Expect:")) return not_configured;
  Slist connect_to;
  for (const auto& entry : request.connect_to)
    if (!append(connect_to, entry)) return not_configured;

  Transfer transfer{c, &sink};
  char error_text[CURL_ERROR_SIZE] = {0};
  const bool follow = request.max_redirects > 0;
  // Every setting is part of what makes the request safe to send (its protocols,
  // verified TLS, bounded time); a request that cannot have them all is not sent.
  const CURLcode codes[] = {
      curl_easy_setopt(c, CURLOPT_URL, request.url.c_str()),
      curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.protocols),
      curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols),
      curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L),
      follow ? curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects) : CURLE_OK,
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L),
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L),
      request.ca_file.empty() ? CURLE_OK : curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str()),
      connect_to ? curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get()) : CURLE_OK,
      curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L),
      curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L),
      curl_easy_setopt(c, CURLOPT_VERBOSE, 0L),
      request.connect_timeout.count() > 0
          ? curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, to_millis(request.connect_timeout))
          : CURLE_OK,
      request.total_timeout.count() > 0 ? curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, to_millis(request.total_timeout))
                                        : CURLE_OK,
      request.stall_timeout ? curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L) : CURLE_OK,
      request.stall_timeout
          ? curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout->count()))
          : CURLE_OK,
      curl_easy_setopt(c, CURLOPT_FORBID_REUSE, request.reuse_connection ? 0L : 1L),
      curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text),
      request.post_body ? curl_easy_setopt(c, CURLOPT_POST, 1L) : curl_easy_setopt(c, CURLOPT_HTTPGET, 1L),
      request.post_body ? curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.post_body->data()) : CURLE_OK,
      request.post_body ? curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                                           static_cast<curl_off_t>(request.post_body->size()))
                        : CURLE_OK,
      headers ? curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) : CURLE_OK,
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body),
      curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer),
      curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L),
      curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress),
      curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer),
  };
  // The array has tried each setting in turn, even after a refusal; a single code other than
  // CURLE_OK keeps the request from being sent.
  const bool configured =
      std::all_of(std::begin(codes), std::end(codes), [](CURLcode code) { return code == CURLE_OK; });

  // The CURLE_OK of an unconfigured request is only a filler, which is why `configured` is tested
  // first below.
  const CURLcode code = configured ? curl_easy_perform(c) : CURLE_OK;
  // on_body does not run without body bytes, so the sink gets its headers here; by now its answer
  // cannot stop anything.
  if (configured && code == CURLE_OK && !transfer.headers_seen) (void)transfer.headers_in();  // an empty body
  // Read after failures too, so that a body that broke off still comes with its status.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &outcome.status);

  // The handle outlives this call: it must keep no pointer into its frame.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(c, CURLOPT_CONNECT_TO, nullptr);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  // The post body was not copied either: this pointer led straight into the caller's string.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, nullptr);

  outcome.headers_seen = transfer.headers_seen;
  using End = TransferOutcome::End;
  // A write error counts as stopped only when on_body set the flag; otherwise it falls through to
  // failed.
  if (!configured) outcome.end = End::not_configured;
  else if (code == CURLE_OK) outcome.end = End::complete;
  else if (code == CURLE_WRITE_ERROR && transfer.stopped) outcome.end = End::stopped;
  else if (code == CURLE_ABORTED_BY_CALLBACK) outcome.end = End::cancelled;
  else if (code == CURLE_UNSUPPORTED_PROTOCOL) outcome.end = End::protocol_refused;
  else if (code == CURLE_TOO_MANY_REDIRECTS) outcome.end = End::too_many_redirects;
  else outcome.end = End::failed;
  // The buffer stays empty when libcurl has no details, and the general text for the code is used
  // then.
  if (configured && code != CURLE_OK)
    outcome.error = to_valid_utf8(error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code)));
  return outcome;
}

}  // namespace vexaro::http
