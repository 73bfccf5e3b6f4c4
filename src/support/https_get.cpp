#include "support/https_get.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "support/unicode.h"
#include "support/url.h"

namespace vexaro::http {
namespace {

struct Transfer {
  CURL* curl = nullptr;
  std::string body;
  std::size_t limit = 0;
  bool too_large = false;
  bool started = false;
  const BodyProgress* progress = nullptr;
  const std::atomic<bool>* cancel = nullptr;
};

bool success_status(CURL* c) {
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status >= 200 && status < 300;
}

void start_once(Transfer& t) {
  if (t.started) return;
  t.started = true;
  if (!t.progress || !success_status(t.curl)) return;
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (t.progress->started)
    t.progress->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t->started) {
    // An announced length over the limit is refused before any of it is kept.
    curl_off_t length = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0 && static_cast<std::uint64_t>(length) > t->limit) {
      t->too_large = true;
      return 0;
    }
    start_once(*t);
  }
  if (t->body.size() + n > t->limit) {
    t->too_large = true;
    return 0;  // makes libcurl stop with a write error
  }
  t->body.append(data, n);
  if (t->progress && t->progress->received && success_status(t->curl)) t->progress->received(n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->cancel && t->cancel->load() ? 1 : 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

long to_millis(std::chrono::milliseconds d) { return d.count() > 0 ? static_cast<long>(d.count()) : 1L; }

std::string describe(CURLcode code, const Transfer& t, const char* error_text) {
  if (t.too_large) return "the answer exceeds " + std::to_string(t.limit) + " bytes";
  if (t.cancel && t.cancel->load()) return "the transfer was cancelled";
  // Only https is enabled, so a refused protocol can only come from a redirect.
  if (code == CURLE_UNSUPPORTED_PROTOCOL) return "a redirect left https";
  if (code == CURLE_TOO_MANY_REDIRECTS) return "too many redirects";
  return error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code));
}

}  // namespace

Result<Response> https_get(const std::string& url, const Headers& headers, const HttpsGetOptions& options,
                           const BodyProgress* progress) {
  const auto parsed = parse_url(url);
  if (!parsed || parsed->scheme != "https") return make_error("only https addresses are fetched: " + url);

  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return make_error("the HTTP client could not be created");
  CURL* c = curl.get();

  Transfer transfer;
  transfer.curl = c;
  transfer.limit = options.base.max_body_bytes;
  transfer.progress = progress;
  transfer.cancel = options.base.cancel;
  char error_text[CURL_ERROR_SIZE] = {0};

  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  for (const auto& [name, value] : headers) {
    const std::string line = name + ": " + value;
    curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
    if (!next) return make_error("the HTTP client could not be created");
    (void)header_list.release();
    header_list.reset(next);
  }

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, options.max_redirects);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.base.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.base.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, to_millis(options.base.connect_timeout));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, to_millis(options.base.total_timeout));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  if (header_list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) return make_error(to_valid_utf8(describe(code, transfer, error_text)));
  // An empty body still starts (and so announces its length) before it ends.
  start_once(transfer);
  Response response;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(transfer.body);
  return response;
}

}  // namespace vexaro::http
