#pragma once
// The previewer's server for the vexaro-quicklook: scheme. It serves the player bundle's
// files and the one file being previewed. Files are found and opened one at a time on a
// worker thread; each answer goes back to the main thread and reaches a request only while
// it is still live, and its body is read from the open file as WebKit takes it, on GIO's
// worker threads (quicklook/file_stream.h).
//
// Serving policy. It differs from the main program's preview server (src/preview/) on
// purpose; keep it as it stands:
// - Every answer is the whole file with 200. There are no byte ranges: the "Range" header
//   is never looked at, and "Accept-Ranges" is never sent.
// - The previewed file always goes out as "application/octet-stream", under
//   "/__previewed__/" followed by any name.
// - Bundle files take their Content-Type by lower-cased extension from the MIME table the
//   launcher serves the same bundle with (support/mime_types.h).
// - Only "/" and the empty path mean "index.html".
// - The request path is percent-decoded twice (with support/percent.h); the result must
//   stay inside the bundle as text after "." and ".." are removed (a plain prefix test on
//   the standardized path; links are not resolved), and name something that exists and is
//   not a directory.
// - A 404 carries "Content-Length: 0" and no body.
// - A file's body is read in bounded pieces as the page takes it, never mapped: a file
//   that shrinks meanwhile fails the answer with the launcher's error ("the file got
//   shorter while it was sent").
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quicklook/file_stream.h"
#include "quicklook/trace.h"

namespace vexaro::quicklook {

inline constexpr std::string_view kScheme = "vexaro-quicklook";
inline constexpr std::string_view kHost = "preview";
inline constexpr std::string_view kRootUrl = "vexaro-quicklook://preview/";
inline constexpr std::string_view kPreviewedPrefix = "/__previewed__/";

// The address under which the page fetches `file_path`: the root URL's scheme and host,
// the path "/__previewed__/" and the file's last path component, with whatever a URL path
// cannot hold percent-encoded.
std::string previewed_file_url(const std::string& file_path);

// The path of a request URL as it was sent (still percent-encoded), without query or
// fragment; empty when the URL has none.
std::string url_path(std::string_view uri);

// Removes percent escapes once (the shared decoder); none when an escape is broken or the
// result is not UTF-8.
std::optional<std::string> remove_percent_encoding(std::string_view text);

// The path a request stands for after both decodings, as traces show it ("URL's path").
std::string decoded_request_path(std::string_view uri);

struct Resolved {
  std::string path;       // the file to read
  std::string mime_type;  // the Content-Type to send
};

// The file a request URL names and its Content-Type, or none (answered with 404).
// `bundle_root` is standardized.
std::optional<Resolved> resolve(std::string_view uri, const std::string& bundle_root,
                                const std::string& previewed_file);

// One answer on its way to a request.
struct SchemeAnswer {
  enum class Kind { File, NotFound, Failure };
  Kind kind = Kind::NotFound;
  std::string content_type;           // File
  std::shared_ptr<OpenedFile> file;   // File: opened, its length taken, nothing read yet
  std::string failure;              // Failure: the error's text
};

// Serves the scheme's requests. start() and stop() are called on the main thread; the
// answer of a live request is handed to `deliver` on the main thread (through `post`),
// at most once, and never after stop() or after the handler is gone.
class SchemeHandler {
 public:
  using TaskId = std::uint64_t;
  using Post = std::function<void(std::function<void()>)>;
  using Deliver = std::function<void(TaskId, const SchemeAnswer&)>;

  SchemeHandler(std::string bundle_root, std::string previewed_file, std::shared_ptr<Log> log, Post post,
                Deliver deliver);
  ~SchemeHandler();
  SchemeHandler(const SchemeHandler&) = delete;
  SchemeHandler& operator=(const SchemeHandler&) = delete;

  // `uri` null: a request without an address, failed.
  void start(TaskId id, const char* uri);
  void stop(TaskId id);

 private:
  struct Config;  // fixed for the handler's life; shared with the worker
  struct Live;    // the live requests; touched on the main thread only
  struct Worker;  // the serial reading thread and its queue

  void submit(std::function<void()> job);
  static void serve(const Config& config, const std::weak_ptr<Live>& live, TaskId id, const std::string& uri);
  static void answer(const Config& config, const std::weak_ptr<Live>& live, TaskId id, SchemeAnswer result);

  std::shared_ptr<const Config> config_;
  std::shared_ptr<Live> live_;
  std::shared_ptr<Worker> worker_;
};

}  // namespace vexaro::quicklook
