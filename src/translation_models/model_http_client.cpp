/*
 * Performs HTTPS GETs on pooled handles and collects each body in memory. get borrows a handle,
 * fills a request from the options and steers the transfer through callbacks: one asks the caller
 * whether the body is wanted, another enforces the size limit. Concurrent calls share the constant
 * options and the idle list, which pool_mutex_ guards; the mutex is not held during a transfer.
 */
#include "translation_models/model_http_client.h"

#include <algorithm>

#include "support/curl_transfer.h"

namespace vexaro::translation_models {
namespace {

// Limits the handles kept, not the transfers running: with none idle, take_handle makes a new one,
// and a handle returned to a full pool is freed.
constexpr std::size_t kMaxIdleHandles = 8;
constexpr const char* kCancelled = "the download was abandoned because the program is closing";

}  // namespace

ModelHttpClient::ModelHttpClient(ModelHttpOptions options) : options_(std::move(options)) {}

ModelHttpClient::~ModelHttpClient() {
  // A handle lent to a running get is not in this list, so each get must have returned before the
  // client is destroyed.
  for (void* h : idle_) http::free_transfer_handle(h);
}

void* ModelHttpClient::take_handle() {
  {
    std::lock_guard lock(pool_mutex_);
    if (!idle_.empty()) {
      void* h = idle_.back();
      idle_.pop_back();
      http::reset_transfer_handle(h);
      return h;
    }
  }
  return http::new_transfer_handle();
}

void ModelHttpClient::give_back(void* handle) {
  {
    std::lock_guard lock(pool_mutex_);
    if (idle_.size() < kMaxIdleHandles) {
      idle_.push_back(handle);
      return;
    }
  }
  http::free_transfer_handle(handle);
}

Result<ModelResponse> ModelHttpClient::get(const std::string& url, std::size_t max_body,
                                           const std::function<bool(long, const std::string&)>& wants_body,
                                           const std::function<bool()>& cancelled) {
  void* handle = take_handle();
  if (!handle) return make_error("the HTTP client could not be created");
  // Returns the handle on every path out of get, errors included.
  struct Return {
    ModelHttpClient* client;
    void* handle;
    ~Return() { client->give_back(handle); }
  } give_back_on_exit{this, handle};

  http::TransferRequest request;
  request.url = url;
  request.protocols = "https";
  request.max_redirects = options_.max_redirects;
  request.total_timeout = options_.total_timeout;
  request.ca_file = options_.ca_file;
  request.connect_to = options_.connect_to;
  request.reuse_connection = true;

  ModelResponse response;
  http::TransferSink sink;
  sink.headers = [&](long status, const std::string& final_url, std::optional<std::uint64_t> length) {
    response.status = status;
    response.final_url = final_url;
    response.body_read = wants_body(status, final_url);
    // The announced length is only a hint, so the reservation stops at max_body + 1 however large
    // the claim.
    if (response.body_read && length && *length > 0)
      response.body.reserve(std::min<std::size_t>(static_cast<std::size_t>(*length), max_body + 1));
    return response.body_read;
  };
  sink.body = [&](const char* data, std::size_t length) {
    // The body never exceeds max_body, so the subtraction cannot wrap. With a limit of 10 and 8
    // bytes held, a chunk of 2 fits; a chunk of 3 is dropped whole, too_large is set and the
    // result is false, which stops the transfer.
    if (length > max_body - response.body.size()) return !(response.too_large = true);
    response.body.insert(response.body.end(), reinterpret_cast<const std::uint8_t*>(data),
                         reinterpret_cast<const std::uint8_t*>(data) + length);
    return true;
  };
  if (cancelled) sink.cancelled = cancelled;

  const http::TransferOutcome outcome = http::run_transfer(handle, request, sink);
  using End = http::TransferOutcome::End;
  if (outcome.end == End::not_configured) return make_error("the HTTP client could not be configured");
  // A stopped transfer is no error: a callback ended it, and body_read or too_large tells the
  // caller why.
  if (outcome.end != End::complete && outcome.end != End::stopped) {
    const std::string description = outcome.end == End::cancelled ? std::string(kCancelled) : outcome.error;
    // No byte of a final response's body arrived: the request as a whole failed.
    if (!outcome.headers_seen) return make_error(description);
    // The headers had arrived, so the response is still returned, with the partial body and this
    // text beside it.
    if (response.body_read) response.body_error = description;
  }
  if (!response.body_read) response.body.clear();
  return response;
}

}  // namespace vexaro::translation_models
