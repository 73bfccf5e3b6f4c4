#include "preview/media_origin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "preview/server.h"
#include "support/log.h"
#include "support/random.h"
#include "support/unicode.h"
#include "support/url.h"

namespace vexaro::preview {
namespace {

constexpr std::string_view kMediaPrefix = "/media/";
constexpr std::size_t kMaxHead = 8 * 1024;
constexpr std::size_t kMaxConnections = 64;
constexpr int kReadTimeoutSeconds = 10;
constexpr int kWriteTimeoutSeconds = 30;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool printable(std::string_view value) {
  for (const unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

void set_timeout(int fd, int option, int seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The request head, up to the empty line; none when the peer is slow, goes away or sends
// too much.
std::optional<std::string> read_head(int fd) {
  std::string head;
  char buffer[2048];
  while (head.size() < kMaxHead) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    head.append(buffer, static_cast<std::size_t>(n));
    if (head.find("\r\n\r\n") != std::string::npos || head.find("\n\n") != std::string::npos) return head;
  }
  return std::nullopt;
}

struct Served {
  std::string label;
  std::filesystem::path file;
};

}  // namespace

std::optional<MediaRequest> parse_media_request(std::string_view head) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const auto end = head.find('\n', start);
    if (end == std::string_view::npos) return std::nullopt;  // no empty line yet
    std::string_view line = head.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    lines.push_back(line);
    start = end + 1;
  }
  if (lines.empty()) return std::nullopt;
  const std::string_view request_line = lines[0];
  const auto first_space = request_line.find(' ');
  const auto last_space = request_line.rfind(' ');
  if (first_space == std::string_view::npos || first_space == last_space) return std::nullopt;
  MediaRequest out;
  out.method = std::string(request_line.substr(0, first_space));
  out.target = std::string(request_line.substr(first_space + 1, last_space - first_space - 1));
  const std::string_view version = request_line.substr(last_space + 1);
  if (out.method.empty() || out.target.empty() || version.substr(0, 7) != "HTTP/1.") return std::nullopt;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto colon = lines[i].find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string name = ascii_lower(lines[i].substr(0, colon));
    const std::string_view value = trim(lines[i].substr(colon + 1));
    if (name == "host" && !out.host) out.host = std::string(value);
    if (name == "range" && !out.range && printable(value)) out.range = std::string(value);
  }
  return out;
}

struct MediaOrigin::Shared {
  std::mutex mutex;
  std::map<std::string, Served> by_token;  // token -> what it serves
  std::set<int> connections;               // open connection sockets
  int listen_fd = -1;
  int stop_fd = -1;  // an eventfd the listening thread also waits on
  std::uint16_t port = 0;
  bool stopping = false;
  std::thread accept_thread;

  std::optional<Served> lookup(const std::string& token) {
    std::lock_guard lock(mutex);
    const auto it = by_token.find(token);
    if (it == by_token.end()) return std::nullopt;
    return it->second;
  }

  bool still_served(const std::string& token) {
    std::lock_guard lock(mutex);
    return !stopping && by_token.count(token) > 0;
  }

  Result<void> start_locked() {
    if (listen_fd >= 0) return ok();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return make_error(to_valid_utf8(std::strerror(errno)));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      const int err = errno;
      ::close(fd);
      return make_error(to_valid_utf8(std::strerror(err)));
    }
    const int efd = ::eventfd(0, EFD_CLOEXEC);
    if (efd < 0) {
      const int err = errno;
      ::close(fd);
      return make_error(to_valid_utf8(std::strerror(err)));
    }
    listen_fd = fd;
    stop_fd = efd;
    port = ntohs(addr.sin_port);
    return ok();
  }
};

namespace {

void answer_status(int fd, std::string_view status_line) {
  const std::string text = std::string("HTTP/1.1 ") + std::string(status_line) +
                           "\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  write_all(fd, text.data(), text.size());
}

// The token of a target "/media/<token>/<name>"; the name is not looked at.
std::optional<std::string> token_of(std::string_view target) {
  target = target.substr(0, target.find_first_of("?#"));
  if (target.substr(0, kMediaPrefix.size()) != kMediaPrefix) return std::nullopt;
  target.remove_prefix(kMediaPrefix.size());
  const auto slash = target.find('/');
  const std::string_view token = target.substr(0, slash);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

void serve_connection(MediaOrigin::Shared& shared, int fd) {
  set_timeout(fd, SO_RCVTIMEO, kReadTimeoutSeconds);
  set_timeout(fd, SO_SNDTIMEO, kWriteTimeoutSeconds);
  const auto head = read_head(fd);
  if (!head) return;
  const auto request = parse_media_request(*head);
  if (!request) return answer_status(fd, "400 Bad Request");
  // Only this origin's own address: a page of another name resolving to 127.0.0.1
  // (DNS rebinding) gets nothing.
  if (!request->host || *request->host != "127.0.0.1:" + std::to_string(shared.port))
    return answer_status(fd, "404 Not Found");
  const bool head_only = request->method == "HEAD";
  if (request->method != "GET" && !head_only) return answer_status(fd, "405 Method Not Allowed");
  const auto token = token_of(request->target);
  const auto served = token ? shared.lookup(*token) : std::nullopt;
  if (!served) return answer_status(fd, "404 Not Found");

  auto response = file_response(served->file, mime_for_path(served->file), request->range);
  if (!response) return answer_status(fd, "404 Not Found");
  std::string text = "HTTP/1.1 " + std::to_string(response->status) + " " +
                     std::string(fw::status_reason(response->status)) + "\r\n";
  // No CORS headers: the media element plays the file without them, and nothing else
  // of any page may read it.
  for (const auto& [name, value] : response->headers) text += name + ": " + value + "\r\n";
  text += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
  if (!write_all(fd, text.data(), text.size()) || head_only || !response->source) return;
  std::vector<char> buffer(fw::kBodyChunkSize);
  for (;;) {
    if (!shared.still_served(*token)) return;
    auto n = fw::read_body_chunk(*response->source, buffer.data(), buffer.size());
    if (!n) {
      log_line("preview media read failed on " + to_valid_utf8(served->file.native()) + ": " + n.error());
      return;
    }
    if (*n == 0 || !write_all(fd, buffer.data(), *n)) return;
  }
}

void accept_loop(const std::shared_ptr<MediaOrigin::Shared>& shared) {
  pollfd fds[2] = {{shared->listen_fd, POLLIN, 0}, {shared->stop_fd, POLLIN, 0}};
  for (;;) {
    fds[0].revents = fds[1].revents = 0;
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(shared->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->stopping || shared->connections.size() >= kMaxConnections) {
        ::close(fd);
        continue;
      }
      shared->connections.insert(fd);
    }
    try {
      // Each connection on a thread of its own; the origin's end shuts its socket down.
      std::thread([shared, fd] {
        serve_connection(*shared, fd);
        std::lock_guard lock(shared->mutex);
        shared->connections.erase(fd);
        ::close(fd);
      }).detach();
    } catch (const std::system_error&) {
      std::lock_guard lock(shared->mutex);
      shared->connections.erase(fd);
      ::close(fd);
    }
  }
}

}  // namespace

MediaOrigin::MediaOrigin() : shared_(std::make_shared<Shared>()) {}

MediaOrigin::~MediaOrigin() {
  std::thread accept_thread;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    shared_->by_token.clear();
    for (const int fd : shared_->connections) ::shutdown(fd, SHUT_RDWR);
    if (shared_->stop_fd >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto written = ::write(shared_->stop_fd, &one, sizeof one);
    }
    accept_thread = std::move(shared_->accept_thread);
  }
  if (accept_thread.joinable()) accept_thread.join();
  std::lock_guard lock(shared_->mutex);
  if (shared_->listen_fd >= 0) ::close(shared_->listen_fd);
  if (shared_->stop_fd >= 0) ::close(shared_->stop_fd);
  shared_->listen_fd = shared_->stop_fd = -1;
}

Result<std::string> MediaOrigin::serve(const std::string& label, const std::filesystem::path& file) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->stopping) return make_error("the media origin has stopped");
  if (shared_->listen_fd < 0) {
    if (auto started = shared_->start_locked(); !started) return make_error("media origin bind: " + started.error());
    try {
      shared_->accept_thread = std::thread([shared = shared_] { accept_loop(shared); });
    } catch (const std::system_error& e) {
      ::close(shared_->listen_fd);
      ::close(shared_->stop_fd);
      shared_->listen_fd = shared_->stop_fd = -1;
      return make_error(std::string("media origin thread: ") + e.what());
    }
  }
  for (auto it = shared_->by_token.begin(); it != shared_->by_token.end();)
    it = it->second.label == label ? shared_->by_token.erase(it) : std::next(it);
  const std::string token = random_hex(16);
  shared_->by_token[token] = Served{label, file};
  return "http://127.0.0.1:" + std::to_string(shared_->port) + std::string(kMediaPrefix) + token + "/" +
         percent_encode(preview_file_name(file), PercentEncodeSet::Unreserved);
}

void MediaOrigin::forget(const std::string& label) {
  std::lock_guard lock(shared_->mutex);
  for (auto it = shared_->by_token.begin(); it != shared_->by_token.end();)
    it = it->second.label == label ? shared_->by_token.erase(it) : std::next(it);
}

std::optional<std::string> MediaOrigin::origin() const {
  std::lock_guard lock(shared_->mutex);
  if (shared_->listen_fd < 0) return std::nullopt;
  return "http://127.0.0.1:" + std::to_string(shared_->port);
}

}  // namespace vexaro::preview
