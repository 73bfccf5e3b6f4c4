#include "preview/media_origin.h"

#include <cstring>
#include <iterator>
#include <map>
#include <mutex>

#include "preview/server.h"
#include "support/log.h"
#include "support/loopback_http.h"
#include "support/random.h"
#include "support/unicode.h"
#include "support/url.h"

namespace vexaro::preview {
namespace {

constexpr std::string_view kMediaPrefix = "/media/";

// Limits of the origin. Request heads are read without holding a thread, and a head
// that has not ended after a few seconds is closed unanswered, so clients that send
// slowly (or not at all) neither hold the tab's requests up nor take the threads that
// answer them: when the connection cap is reached, the oldest of them makes room.
http::ServerOptions origin_options() {
  http::ServerOptions options;
  options.thread_name = "media-origin";
  options.max_head_bytes = 8 * 1024;
  options.head_deadline = std::chrono::seconds(5);
  options.after_request_line = std::chrono::seconds(5);
  options.max_connections = 96;
  // A paused video may leave its transfer blocked until the send timeout ends it.
  options.max_workers = 32;
  options.send_timeout = std::chrono::seconds(30);
  return options;
}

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
  std::unique_ptr<http::LoopbackServer> server;
  std::uint16_t port = 0;
  bool stopping = false;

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

  std::optional<http::Reply> answer(const http::Head& head);
};

namespace {

http::Reply status_reply(std::string_view status_line) {
  return http::Reply{std::string("HTTP/1.1 ") + std::string(status_line) +
                     "\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n"};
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

}  // namespace

std::optional<http::Reply> MediaOrigin::Shared::answer(const http::Head& head) {
  // A head that did not end with its empty line in time, or in 8 KiB, gets nothing.
  if (head.end != http::HeadEnd::Complete) return std::nullopt;
  const auto request = parse_media_request(head.bytes);
  if (!request) return status_reply("400 Bad Request");
  // Only this origin's own address: a page of another name resolving to 127.0.0.1
  // (DNS rebinding) gets nothing.
  if (!request->host || *request->host != "127.0.0.1:" + std::to_string(port)) return status_reply("404 Not Found");
  const bool head_only = request->method == "HEAD";
  if (request->method != "GET" && !head_only) return status_reply("405 Method Not Allowed");
  const auto token = token_of(request->target);
  const auto served = token ? lookup(*token) : std::nullopt;
  if (!served) return status_reply("404 Not Found");

  auto response = file_response(served->file, mime_for_path(served->file), request->range);
  if (!response) return status_reply("404 Not Found");
  http::Reply reply;
  reply.bytes = "HTTP/1.1 " + std::to_string(response->status) + " " + std::string(fw::status_reason(response->status)) + "\r\n";
  // No CORS headers: the media element plays the file without them, and nothing else
  // of any page may read it.
  for (const auto& [name, value] : response->headers) reply.bytes += name + ": " + value + "\r\n";
  reply.bytes += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
  if (head_only || !response->source) return reply;
  reply.body = [this, token = *token, file = served->file, source = response->source](char* buffer,
                                                                                      std::size_t capacity) -> std::optional<std::size_t> {
    // The tab let go of its path: the transfer ends here.
    if (!still_served(token)) return std::nullopt;
    auto n = fw::read_body_chunk(*source, buffer, capacity);
    if (!n) {
      log_line("preview media read failed on " + to_valid_utf8(file.native()) + ": " + n.error());
      return std::nullopt;
    }
    return *n;
  };
  return reply;
}

MediaOrigin::MediaOrigin() : shared_(std::make_shared<Shared>()) {}

MediaOrigin::~MediaOrigin() {
  std::unique_ptr<http::LoopbackServer> server;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    shared_->by_token.clear();
    server = std::move(shared_->server);
  }
  // Ends every transfer and joins the origin's threads.
  if (server) server->stop();
}

Result<std::string> MediaOrigin::serve(const std::string& label, const std::filesystem::path& file) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->stopping) return make_error("the media origin has stopped");
  if (!shared_->server) {
    UniqueFd listener = http::listen_on_loopback(0, 64);
    const auto port = listener.get() >= 0 ? http::bound_port(listener.get()) : std::nullopt;
    if (!port) return make_error("media origin bind: " + to_valid_utf8(std::strerror(errno)));
    shared_->port = *port;
    auto server = http::LoopbackServer::start(
        std::move(listener), [shared = shared_.get()](const http::Head& head) { return shared->answer(head); },
        origin_options());
    if (!server) return make_error("media origin thread: " + server.error());
    shared_->server = std::move(*server);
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
  if (!shared_->server) return std::nullopt;
  return "http://127.0.0.1:" + std::to_string(shared_->port);
}

}  // namespace vexaro::preview
