#pragma once
// The loopback video-embed host. The main page plays Learn videos inside a page served
// from http://127.0.0.1:<port>/youtube-embed?v=<id>[&autoplay=1], an iframe of the video
// service's privacy-enhanced player, because the service's player refuses to run inside
// the program's own asset scheme. A minimal HTTP/1.1 server on one thread answers exactly
// that request and rejects everything else with a short text.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/commands.h"
#include "support/result.h"

namespace vexaro::http {
class LoopbackServer;
}

namespace vexaro::youtube_embed {

// The host's origin, "http://127.0.0.1:<port>" (no trailing "/"), or empty when the host
// did not start. Set once at start-up and never changed.
struct YoutubeEmbedState {
  std::string origin;
};

// The video service's origins in the page.
inline constexpr const char* kPrivacyEmbedOrigin = "https://www.youtube-nocookie.com";
inline constexpr const char* kServiceOrigin = "https://www.youtube.com";

inline constexpr std::size_t kMaxRequestBytes = 8192;

// "HTTP/1.1 <code> <reason>" with Content-Type, Content-Length, Cache-Control: no-store and
// Connection: close, then the body. Reasons: 200 OK, 400 Bad Request, 404 Not Found,
// 405 Method Not Allowed; any other code "Error".
std::string format_http_response(int code, std::string_view content_type, std::string_view body);

// The raw value of the first `name` parameter of a query (nothing decoded); "" for a
// parameter without "="; none when no parameter has that name.
std::optional<std::string_view> query_param(std::string_view query, std::string_view name);

// The embed page for a checked 11-character video id.
std::string youtube_embed_page(std::string_view video_id, bool autoplay);

// The whole response to one request, judged on the bytes of its first read.
std::string answer_request(std::string_view request);

struct HostOptions {
  std::uint16_t port = 0;  // 0: the system chooses
  // How long a connection may take to send its request.
  std::chrono::milliseconds read_timeout{2000};
  // The pause after a failed accept, so that a lasting failure (no file descriptors left)
  // does not spin the thread.
  std::chrono::milliseconds accept_retry_delay{100};
  // Accepts one connection from the listener; ::accept4 by default (tests make it fail).
  std::function<int(int listener)> accept;
};

// The listener and its thread "youtube-embed", on the loopback HTTP core. Requests are
// answered one at a time, each judged on at most kMaxRequestBytes of it (what arrived until
// its head ended or its sender stopped); a connection whose head has not ended within the
// read timeout is closed without an answer, without holding up the others. stop() (or the
// destructor) ends the threads promptly and joins them.
class YoutubeEmbedHost {
 public:
  // Errors: "youtube embed bind: …", "youtube embed addr: …", "youtube embed thread: …".
  static Result<std::unique_ptr<YoutubeEmbedHost>> start(HostOptions options = {});
  ~YoutubeEmbedHost();
  YoutubeEmbedHost(const YoutubeEmbedHost&) = delete;
  YoutubeEmbedHost& operator=(const YoutubeEmbedHost&) = delete;

  const std::string& origin() const { return origin_; }
  void stop();

 private:
  YoutubeEmbedHost() = default;

  std::unique_ptr<http::LoopbackServer> server_;
  std::string origin_;
};

// Start-up's step: starts the host and manages it with YoutubeEmbedState. A host that
// cannot start is logged ("youtube embed host failed: " and the error) and leaves the
// origin empty; start-up goes on.
void start_and_manage(fw::App& app, HostOptions options = {});

// youtube_embed_origin.
void register_commands(fw::CommandTable& table);

}  // namespace vexaro::youtube_embed
