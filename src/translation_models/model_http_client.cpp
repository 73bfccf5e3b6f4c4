#include "translation_models/model_http_client.h"

#include <curl/curl.h>

#include <algorithm>

#include "support/unicode.h"

namespace vexaro::translation_models {
namespace {

constexpr std::size_t kMaxIdleHandles = 8;
constexpr const char* kCancelled = "the download was abandoned because the program is closing";

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* curl = nullptr;
  std::size_t limit = 0;
  const std::function<bool(long, const std::string&)>* wants_body = nullptr;
  const std::function<bool()>* cancelled = nullptr;
  bool decided = false;
  bool wanted = false;
  bool refused = false;
  bool too_large = false;
  long status = 0;
  std::string final_url;
  std::vector<std::uint8_t> body;

  // Called once the last response's headers are in.
  void decide() {
    decided = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    char* url = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url);
    final_url = url ? url : "";
    wanted = (*wants_body)(status, final_url);
  }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t->decided) {
    t->decide();
    if (!t->wanted) {
      t->refused = true;
      return 0;  // stops the transfer with a write error
    }
    curl_off_t announced = -1;
    if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0)
      t->body.reserve(std::min<std::size_t>(static_cast<std::size_t>(announced), t->limit + 1));
  }
  if (n > t->limit - t->body.size()) {
    t->too_large = true;
    return 0;
  }
  t->body.insert(t->body.end(), reinterpret_cast<const std::uint8_t*>(data),
                 reinterpret_cast<const std::uint8_t*>(data) + n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return *t->cancelled && (*t->cancelled)() ? 1 : 0;
}

// Applies every setting of a request; false when libcurl refused one.
bool configure(CURL* c, const std::string& url, const ModelHttpOptions& options, curl_slist* connect_to,
               Transfer& transfer, char* error_text) {
  const CURLcode codes[] = {
      curl_easy_setopt(c, CURLOPT_URL, url.c_str()),
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L),
      curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https"),
      curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https"),
      curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L),
      curl_easy_setopt(c, CURLOPT_MAXREDIRS, options.max_redirects),
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L),
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L),
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()) * 1000L),
      curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L),
      curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L),
      curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text),
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body),
      curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer),
      curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L),
      curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress),
      curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer),
      options.ca_file.empty() ? CURLE_OK : curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str()),
      connect_to ? curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to) : CURLE_OK,
  };
  return std::all_of(std::begin(codes), std::end(codes), [](CURLcode code) { return code == CURLE_OK; });
}

}  // namespace

ModelHttpClient::ModelHttpClient(ModelHttpOptions options) : options_(std::move(options)) { global_init(); }

ModelHttpClient::~ModelHttpClient() {
  for (void* h : idle_) curl_easy_cleanup(static_cast<CURL*>(h));
}

void* ModelHttpClient::take_handle() {
  {
    std::lock_guard lock(pool_mutex_);
    if (!idle_.empty()) {
      void* h = idle_.back();
      idle_.pop_back();
      // Forgets the last request's settings; the handle keeps its open connections.
      curl_easy_reset(static_cast<CURL*>(h));
      return h;
    }
  }
  return curl_easy_init();
}

void ModelHttpClient::give_back(void* handle) {
  {
    std::lock_guard lock(pool_mutex_);
    if (idle_.size() < kMaxIdleHandles) {
      idle_.push_back(handle);
      return;
    }
  }
  curl_easy_cleanup(static_cast<CURL*>(handle));
}

Result<ModelResponse> ModelHttpClient::get(const std::string& url, std::size_t max_body,
                                           const std::function<bool(long, const std::string&)>& wants_body,
                                           const std::function<bool()>& cancelled) {
  auto* c = static_cast<CURL*>(take_handle());
  if (!c) return make_error("the HTTP client could not be created");
  struct Return {
    ModelHttpClient* client;
    CURL* handle;
    ~Return() {
      // The handle must not keep pointers into this call's frame.
      curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
      curl_easy_setopt(handle, CURLOPT_CONNECT_TO, nullptr);
      client->give_back(handle);
    }
  } give_back_on_exit{this, c};

  curl_slist* connect_to = nullptr;
  for (const auto& entry : options_.connect_to) {
    curl_slist* next = curl_slist_append(connect_to, entry.c_str());
    if (!next) {
      curl_slist_free_all(connect_to);
      return make_error("the HTTP client could not be created");
    }
    connect_to = next;
  }
  struct FreeList {
    curl_slist* list;
    ~FreeList() { curl_slist_free_all(list); }
  } free_list{connect_to};

  Transfer transfer;
  transfer.curl = c;
  transfer.limit = max_body;
  transfer.wants_body = &wants_body;
  transfer.cancelled = &cancelled;
  char error_text[CURL_ERROR_SIZE] = {0};
  // Every setting is part of what makes the request safe to send (https only, verified
  // TLS, bounded time); a request that cannot have them all is not sent.
  if (!configure(c, url, options_, connect_to, transfer, error_text))
    return make_error("the HTTP client could not be configured");

  const CURLcode code = curl_easy_perform(c);
  const bool our_stop = code == CURLE_WRITE_ERROR && (transfer.refused || transfer.too_large);
  std::string description;
  if (code != CURLE_OK && !our_stop) {
    description = code == CURLE_ABORTED_BY_CALLBACK ? std::string(kCancelled)
                  : error_text[0]                   ? std::string(error_text)
                                                    : std::string(curl_easy_strerror(code));
    description = to_valid_utf8(description);
    // No byte of a final response's body arrived: the request as a whole failed.
    if (!transfer.decided) return make_error(description);
  }
  if (!transfer.decided) transfer.decide();

  ModelResponse response;
  response.status = transfer.status;
  response.final_url = std::move(transfer.final_url);
  response.body_read = transfer.wanted;
  response.too_large = transfer.too_large;
  if (transfer.wanted) {
    response.body = std::move(transfer.body);
    if (code != CURLE_OK && !our_stop) response.body_error = description;
  }
  return response;
}

}  // namespace vexaro::translation_models
