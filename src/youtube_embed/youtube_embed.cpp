#include "youtube_embed/youtube_embed.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "framework/json.h"
#include "support/log.h"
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
constexpr std::string_view kPageAfterId = "?rel=0&modestbranding=1&playsinline=1";
constexpr std::string_view kAutoplaySuffix = "&autoplay=1";
constexpr std::string_view kPageEnd =
    "\" allow=\"accelerometer; autoplay; clipboard-write; encrypted-media; gyroscope; picture-in-picture; web-share\" "
    "allowfullscreen referrerpolicy=\"strict-origin-when-cross-origin\" title=\"YouTube video\"></iframe>\n"
    "</body>\n"
    "</html>\n";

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
  std::size_t at = head.find("\r\n");
  while (at != std::string_view::npos) {
    const std::size_t start = at + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.find(':') == 4 && ascii_iequals(line.substr(0, 4), "host"))
      return trim_unicode_whitespace(line.substr(5));
    at = end;
  }
  return {};
}

bool is_video_id(std::string_view id) {
  if (id.size() != 11) return false;
  for (char c : id) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

std::string text_answer(int code, std::string_view text) { return format_http_response(code, kTextType, text); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a failed write drops the connection
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool is_passing_accept_error(int err) {
  // Nothing to accept after all, or the peer gave up first: not a failure of the host.
  return err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED;
}

}  // namespace

std::string format_http_response(int code, std::string_view content_type, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(code) + " " + reason_of(code) + "\r\n";
  out += "Content-Type: ";
  out += content_type;
  out += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

std::optional<std::string_view> query_param(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t amp = query.find('&', start);
    const std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const std::size_t eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    if (key == name) return eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (amp == std::string_view::npos) return std::nullopt;
    start = amp + 1;
  }
}

std::string youtube_embed_page(std::string_view video_id, bool autoplay) {
  std::string page(kPageBeforeId);
  page += video_id;
  page += kPageAfterId;
  if (autoplay) page += kAutoplaySuffix;
  page += kPageEnd;
  return page;
}

std::string answer_request(std::string_view request) {
  const std::string text = to_valid_utf8(request);
  const std::string_view all(text);
  const std::string_view head = all.substr(0, all.find("\r\n\r\n"));
  const std::string_view request_line = head.substr(0, head.find("\r\n"));
  const auto words = split_unicode_white_space(request_line, 2);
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
  if (path != kEmbedPath) return text_answer(404, "not found");

  const auto id = query_param(query, "v");
  if (!id || !is_video_id(*id)) return text_answer(400, "bad video id");

  const auto autoplay = query_param(query, "autoplay");
  const bool play = autoplay && (*autoplay == "1" || *autoplay == "true");
  const std::string page = method == "HEAD" ? std::string() : youtube_embed_page(*id, play);
  return format_http_response(200, kPageType, page);
}

// ---------------------------------------------------------------------------------------
// The host

Result<std::unique_ptr<YoutubeEmbedHost>> YoutubeEmbedHost::start(HostOptions options) {
  std::unique_ptr<YoutubeEmbedHost> host(new YoutubeEmbedHost());
  host->options_ = std::move(options);
  if (!host->options_.accept)
    host->options_.accept = [](int listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); };

  // Non-blocking, so that an accept after a connection that went away again never blocks
  // the thread (it waits in poll, where stop() reaches it).
  host->listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (host->listener_ < 0) return make_error("youtube embed bind: " + os_error_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(host->options_.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(host->listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(host->listener_, 128) != 0)
    return make_error("youtube embed bind: " + os_error_text(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(host->listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return make_error("youtube embed addr: " + os_error_text(errno));
  host->origin_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return make_error("youtube embed thread: " + os_error_text(errno));
  host->wake_read_ = wake[0];
  host->wake_write_ = wake[1];
  try {
    YoutubeEmbedHost* raw = host.get();
    host->thread_ = std::thread([raw] { raw->serve(); });
  } catch (const std::system_error& e) {
    return make_error(std::string("youtube embed thread: ") + e.what());
  }
  ::pthread_setname_np(host->thread_.native_handle(), "youtube-embed");
  return host;
}

YoutubeEmbedHost::~YoutubeEmbedHost() {
  stop();
  close_fd(listener_);
  close_fd(wake_read_);
  close_fd(wake_write_);
}

void YoutubeEmbedHost::stop() {
  if (wake_write_ >= 0) {
    const char byte = 1;
    (void)!::write(wake_write_, &byte, 1);
  }
  if (thread_.joinable()) thread_.join();
}

bool YoutubeEmbedHost::wait_readable(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(std::max<long long>(0, left.count())));
    if (ready > 0 && fds[1].revents != 0) return false;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    return fds[0].revents != 0;
  }
}

bool YoutubeEmbedHost::pause_unless_stopped(std::chrono::milliseconds duration) {
  pollfd wake{wake_read_, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + duration;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = ::poll(&wake, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

void YoutubeEmbedHost::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready <= 0) continue;
    if (fds[1].revents != 0) return;
    const int fd = options_.accept(listener_);
    if (fd < 0) {
      const int err = errno;
      if (!is_passing_accept_error(err) && pause_unless_stopped(options_.accept_retry_delay)) return;
      continue;
    }
    serve_connection(fd);
  }
}

void YoutubeEmbedHost::serve_connection(int fd) {
  timeval write_limit{static_cast<time_t>(kWriteTimeout.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &write_limit, sizeof write_limit);
  // One read, once something arrives (or the peer closes) within the time allowed.
  if (wait_readable(fd, options_.read_timeout)) {
    std::vector<char> buffer(kMaxRequestBytes);
    ssize_t n;
    do {
      n = ::recv(fd, buffer.data(), buffer.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) write_all(fd, answer_request(std::string_view(buffer.data(), static_cast<std::size_t>(n))));
  }
  ::close(fd);
}

void start_and_manage(fw::App& app, HostOptions options) {
  std::string origin;
  if (auto host = YoutubeEmbedHost::start(std::move(options))) {
    origin = (*host)->origin();
    app.manage(std::shared_ptr<YoutubeEmbedHost>(std::move(*host)));
  } else {
    log_line("youtube embed host failed: " + host.error());
  }
  app.manage(std::make_shared<YoutubeEmbedState>(YoutubeEmbedState{std::move(origin)}));
}

void register_commands(fw::CommandTable& table) {
  table.add("youtube_embed_origin", fw::CommandKind::Sync, fw::json_command([](fw::App& app, const fw::Invoke&) {
              const auto* state = app.try_state<YoutubeEmbedState>();
              return Result<json>(json(state ? state->origin : std::string()));
            }));
}

}  // namespace vexaro::youtube_embed
