#pragma once
// Custom URL schemes as the program serves them: a request, and a response whose body is
// either in memory or read from a source in bounded chunks, so a large body never sits
// in memory whole.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/assets.h"
#include "support/result.h"

namespace vexaro::fw {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct SchemeRequest {
  std::string uri;
  std::string method;
  std::string webview_label;  // empty when the request has no known webview
  HeaderList headers;         // the request's headers, as WebKit gives them
};

// A body read in chunks. read() runs on a worker thread, one call at a time; the source
// is destroyed on any thread.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Reads at most `max` bytes into `buffer`; 0 only at the end of the body. An error
  // ends the response (the page sees a failed load).
  virtual Result<std::size_t> read(char* buffer, std::size_t max) = 0;
  // The body's length when known (it becomes the response's length).
  virtual std::optional<std::uint64_t> length() const = 0;
};

struct SchemeResponse {
  int status = 200;
  std::string content_type = "application/octet-stream";
  std::string body;  // the body, unless `source` is set
  HeaderList headers;
  std::shared_ptr<BodySource> source;  // when set: the body, read in chunks
  // True: the page gets `headers` as they stand (a 404 without any), and no Content-Type
  // when `content_type` is empty; nothing is added.
  bool exact_headers = false;
};

class App;

// A custom URL scheme served by the program. `handler` runs on a worker of the task
// runtime (one per request: the runtime grows a worker when all are busy); the backend
// finishes the request on the main thread.
struct CustomScheme {
  std::string name;
  std::function<SchemeResponse(App&, const SchemeRequest&)> handler;
};

// The largest chunk a body source is asked for at once.
inline constexpr std::size_t kBodyChunkSize = 64 * 1024;

// One bounded read from `source` into `buffer` (of `capacity` bytes): at most
// min(capacity, kBodyChunkSize) bytes are asked for, and a source that claims more than
// it was asked for fails the read.
Result<std::size_t> read_body_chunk(BodySource& source, char* buffer, std::size_t capacity);

// The response's length for the toolkit: the in-memory body's size, the source's length
// when it knows it, or none.
std::optional<std::uint64_t> response_length(const SchemeResponse& response);

// The response's header fields as the page sees them: the handler's, with Content-Type
// and (when the length is known) Content-Length added unless the handler set them.
HeaderList response_headers(const SchemeResponse& response);

// The reason phrase of a status code ("OK", "Partial Content", "Not Found"…); "Error"
// for codes without one here.
std::string_view status_reason(int status);

// The asset origin's answer to a request for `uri` whose path is `path`: the packed file
// with its content type, "/" meaning the page, or 404 "not found" (text/plain) for what
// the table does not hold and for any URI outside the origin.
SchemeResponse serve_asset(const AssetTable& assets, std::string_view uri, std::string_view path);

}  // namespace vexaro::fw
