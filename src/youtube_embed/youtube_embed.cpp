#include "youtube_embed/youtube_embed.h"

#include <cerrno>
#include <cstring>

#include "framework/invoke.h"
#include "support/log.h"
#include "support/loopback_http.h"
#include "support/unicode.h"

namespace vexaro::youtube_embed {
namespace {

constexpr const char* kEmbedPath = "/youtube-embed";
constexpr const char* kPageType = "text/html; charset=utf-8";
constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr auto kWriteTimeout = std::chrono::seconds(2);

// The page is three fixed texts around the video id and the optional autoplay suffix.
constexpr std::string_view kPageBeforeId =
    "<!doctype html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"referrer\" content=\"strict-origin-when-cross-origin\">\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; frame-src "
    "https://www.youtube-nocookie.com https://www.youtube.com; style-src 'unsafe-inline'\">\n"
    "<style>html, body, iframe { margin: 0; width: 100%; height: 100%; background: #000; border: 0; display: block; }"
    " body { overflow: hidden; }</style>\n"
    "</head>\n"
    "<body>\n"
    "<iframe src=\"https://www.youtube-nocookie.com/embed/";
// The id ends the path of the player's address, so this text opens the query with "?" and
// kAutoplaySuffix has to continue it with "&".
constexpr std::string_view kPageAfterId = "?rel=0&modestbranding=1&playsinline=1";
constexpr std::string_view kAutoplaySuffix = "&autoplay=1";
constexpr std::string_view kPageEnd =
    "\" allow=\"accelerometer; autoplay; clipboard-write; encrypted-media; gyroscope; picture-in-picture; web-share\" "
    "allowfullscreen referrerpolicy=\"strict-origin-when-cross-origin\" title=\"YouTube video\"></iframe>\n"
    "</body>\n"
    "</html>\n";

// On Linux, for example, error 98 gives "Address already in use (os error 98)".
std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

const char* reason_of(int code) {
  switch (code) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return "Error";
  }
}

// Folds only A to Z, whatever the locale; other bytes must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The value of the first Host line among the head's lines after the request line, trimmed;
// "" without one. A Host line has "host" (any ASCII case) as its first four bytes and its
// first ":" right after them.
std::string_view host_value(std::string_view head) {
  // Starting at the first line break skips the request line. With no break at all the loop does
  // not run and the result is empty.
  std::size_t at = head.find("\r\n");
  while (at != std::string_view::npos) {
    const std::size_t start = at + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Requiring the first colon at index 4 refuses "Host : x", where it sits at 5, and also keeps
    // substr(5) in range: for a bare "Host:" it yields an empty value.
    if (line.find(':') == 4 && ascii_iequals(line.substr(0, 4), "host"))
      return trim_unicode_whitespace(line.substr(5));
    // The last line has no break after it, so end is npos and the loop stops.
    at = end;
  }
  return {};
}

// The id goes into the page's HTML unescaped. Because this set has no quote, "&" or "<", an
// accepted id cannot end the src attribute or add a parameter to the address.
bool is_video_id(std::string_view id) {
  if (id.size() != 11) return false;
  for (char c : id) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

std::string text_answer(int code, std::string_view text) { return format_http_response(code, kTextType, text); }

}  // namespace

std::string format_http_response(int code, std::string_view content_type, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(code) + " " + reason_of(code) + "\r\n";
  out += "Content-Type: ";
  out += content_type;
  // size() counts bytes, as Content-Length requires, so text outside ASCII is measured correctly
  // too.
  out += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

// Steps through the pieces between "&" signs. In "v=abc&autoplay" the first piece ends at index 5
// and the next starts at 6; "v" gives "abc", "autoplay" gives an empty value and "x" gives none.
// The result points into query, which must outlive it.
std::optional<std::string_view> query_param(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t amp = query.find('&', start);
    const std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const std::size_t eq = piece.find('=');
    // Without "=" eq is npos, and substr then takes the whole piece as the key.
    const std::string_view key = piece.substr(0, eq);
    if (key == name) return eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (amp == std::string_view::npos) return std::nullopt;
    start = amp + 1;
  }
}

// Inserts video_id as it stands, so the caller must have passed it through is_video_id first.
std::string youtube_embed_page(std::string_view video_id, bool autoplay) {
  std::string page(kPageBeforeId);
  page += video_id;
  page += kPageAfterId;
  if (autoplay) page += kAutoplaySuffix;
  page += kPageEnd;
  return page;
}

std::string answer_request(std::string_view request) {
  // The views below point into this string, so it must stay alive until the response is built.
  const std::string text = to_valid_utf8(request);
  const std::string_view all(text);
  // Without a blank line find returns npos and substr keeps the whole text, so a head that broke
  // off is still judged on what arrived.
  const std::string_view head = all.substr(0, all.find("\r\n\r\n"));
  const std::string_view request_line = head.substr(0, head.find("\r\n"));
  const auto words = split_unicode_white_space(request_line, 2);
  // A request line with too few words leaves method or target empty instead of failing here: an
  // empty method gets 405 below, and an empty target gets 404 once the host has passed.
  const std::string_view method = words.empty() ? std::string_view() : words[0];
  const std::string_view target = words.size() < 2 ? std::string_view() : words[1];

  if (method != "GET" && method != "HEAD") return text_answer(405, "method not allowed");

  const std::string_view host = host_value(head);
  const std::string_view host_name = host.substr(0, host.find(':'));
  if (!ascii_iequals(host_name, "127.0.0.1") && !ascii_iequals(host_name, "localhost"))
    return text_answer(400, "bad host");

  const std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  // The match is exact, so "/youtube-embed/" is not found.
  if (path != kEmbedPath) return text_answer(404, "not found");

  const auto id = query_param(query, "v");
  if (!id || !is_video_id(*id)) return text_answer(400, "bad video id");

  const auto autoplay = query_param(query, "autoplay");
  // Only these two spellings turn autoplay on; "TRUE", "yes" or a bare "autoplay" leave it off.
  const bool play = autoplay && (*autoplay == "1" || *autoplay == "true");
  const std::string page = method == "HEAD" ? std::string() : youtube_embed_page(*id, play);
  return format_http_response(200, kPageType, page);
}

// ---------------------------------------------------------------------------------------
// The host

Result<std::unique_ptr<YoutubeEmbedHost>> YoutubeEmbedHost::start(HostOptions options) {
  // The constructor is private, which make_unique cannot reach, so new is called here.
  std::unique_ptr<YoutubeEmbedHost> host(new YoutubeEmbedHost());
  UniqueFd listener = http::listen_on_loopback(options.port, 128);
  if (listener.get() < 0) return make_error("youtube embed bind: " + os_error_text(errno));
  // With port 0 the number is known only once the socket is bound, so it is read back here, before
  // the listener is moved into the server.
  const auto port = http::bound_port(listener.get());
  if (!port) return make_error("youtube embed addr: " + os_error_text(errno));
  host->origin_ = "http://127.0.0.1:" + std::to_string(*port);

  http::ServerOptions server;
  server.thread_name = "youtube-embed";
  server.max_head_bytes = kMaxRequestBytes;
  server.head_deadline = options.read_timeout;
  server.after_request_line = options.read_timeout;
  server.max_connections = 16;
  server.max_workers = 1;
  server.send_timeout = kWriteTimeout;
  server.accept_retry_delay = options.accept_retry_delay;
  server.accept = std::move(options.accept);
  auto started = http::LoopbackServer::start(
      std::move(listener),
      [](const http::Head& head) -> std::optional<http::Reply> {
        // Nothing, or no whole head, within the read timeout: closed without an answer.
        if (head.end == http::HeadEnd::TimedOut) return std::nullopt;
        return http::Reply{answer_request(head.bytes)};
      },
      std::move(server));
  // Returning here destroys the host with server_ still null, a case stop() allows for.
  if (!started) return make_error("youtube embed thread: " + started.error());
  host->server_ = std::move(*started);
  return host;
}

YoutubeEmbedHost::~YoutubeEmbedHost() { stop(); }

void YoutubeEmbedHost::stop() {
  if (server_) server_->stop();
}

void start_and_manage(fw::App& app, HostOptions options) {
  std::string origin;
  if (auto host = YoutubeEmbedHost::start(std::move(options))) {
    // The origin is copied out first, because the next line moves the host away.
    origin = (*host)->origin();
    app.manage(std::shared_ptr<YoutubeEmbedHost>(std::move(*host)));
  } else {
    log_line("youtube embed host failed: " + host.error());
  }
  // Managed whether or not the host started, so the command finds a state either way.
  app.manage(std::make_shared<YoutubeEmbedState>(YoutubeEmbedState{std::move(origin)}));
}

void register_commands(fw::CommandTable& table) {
  table.add("youtube_embed_origin", fw::CommandKind::Sync, fw::reply_command([](fw::App& app, const fw::Invoke&) {
              const auto* state = app.try_state<YoutubeEmbedState>();
              // A state not yet managed gives the same empty string as a host that failed to
              // start, so callers have one case to handle.
              return Result<fw::Reply>(state ? state->origin : std::string());
            }));
}

}  // namespace vexaro::youtube_embed
