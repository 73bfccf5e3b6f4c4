#include "auth/redirect_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "auth/contract.h"
#include "auth/sign_in_logo.h"
#include "support/base64.h"
#include "support/random.h"
#include "support/unicode.h"
#include "support/url.h"

namespace vexaro::auth {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kAcceptPoll = std::chrono::milliseconds(120);
// After its request line, a connection has this long to finish its header lines.
constexpr auto kHeaderGrace = std::chrono::seconds(1);
// The most of one request that is read; what lies beyond is not waited for.
constexpr std::size_t kMaxRequestBytes = 64 * 1024;
constexpr std::size_t kMaxConnections = 16;
constexpr auto kWriteTimeout = std::chrono::seconds(2);
constexpr auto kDrainTimeout = std::chrono::milliseconds(200);

constexpr const char* kPageStyle =
    "font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,sans-serif;background:#F3F3F3;color:#1A1A1A;"
    "display:flex;align-items:center;justify-content:center;height:100vh;margin:0;-webkit-font-smoothing:antialiased";
constexpr const char* kHeadingStyle = "font-size:20px;font-weight:700;margin:0 0 8px";
constexpr const char* kTextStyle = "font-size:14px;line-height:1.5;color:#6A6A6A;margin:0";
constexpr const char* kButtonStyle =
    "display:inline-block;margin-top:20px;padding:10px 20px;border-radius:8px;background:#000FA6;color:#fff;"
    "font-size:14px;font-weight:600;text-decoration:none";

std::string system_error(int err) { return to_valid_utf8(std::strerror(err)); }

std::string page(std::string_view title, std::string_view inner, std::string_view after_div) {
  std::string html;
  html.append("<!doctype html><meta charset=\"utf-8\"><title>").append(title).append("</title>\n");
  html.append("<body style=\"").append(kPageStyle).append("\"><div style=\"text-align:center;max-width:380px\">\n");
  html.append("<img src=\"").append(logo_data_url()).append("\" alt=\"Vexaro\" style=\"height:40px;margin-bottom:24px\">\n");
  html.append(inner);
  html.append("</div>").append(after_div).append("</body>");
  return html;
}

std::string heading_and_text(std::string_view heading, std::string_view text) {
  std::string html;
  html.append("<h1 style=\"").append(kHeadingStyle).append("\">").append(heading).append("</h1>\n");
  html.append("<p style=\"").append(kTextStyle).append("\">").append(text).append("</p>");
  return html;
}

// ---------------------------------------------------------------------------------------
// Connections

struct Connection {
  int fd = -1;
  std::string request;
  Clock::time_point deadline;
  std::size_t line_end = 0;  // bytes of the request line, line feed included; 0 while incomplete
  bool peer_done = false;    // the browser has closed its side
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool headers_complete(const Connection& c) {
  if (c.line_end == 0) return false;
  const std::string_view rest = std::string_view(c.request).substr(c.line_end - 1);
  return rest.find("\n\r\n") != std::string_view::npos || rest.find("\n\n") != std::string_view::npos;
}

// Reads what has arrived. Returns false when the connection is to be dropped unanswered.
bool read_available(Connection& c, Clock::time_point now) {
  char buf[4096];
  for (;;) {
    if (c.request.size() >= kMaxRequestBytes) break;
    const std::size_t room = std::min(sizeof buf, kMaxRequestBytes - c.request.size());
    const ssize_t n = ::recv(c.fd, buf, room, 0);
    if (n > 0) {
      c.request.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) {
      c.peer_done = true;
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    return false;
  }
  if (c.line_end == 0) {
    const auto lf = c.request.find('\n');
    if (lf != std::string::npos && lf < kMaxRequestLine) {
      c.line_end = lf + 1;
      c.deadline = std::min(c.deadline, now + kHeaderGrace);
    } else if (c.request.size() >= kMaxRequestLine || lf != std::string::npos) {
      return false;  // the request line is longer than the listener reads
    } else if (c.peer_done) {
      return false;
    }
  }
  return true;
}

bool ready_to_answer(const Connection& c) {
  return c.line_end != 0 && (headers_complete(c) || c.peer_done || c.request.size() >= kMaxRequestBytes);
}

// Writes the answer, lets the browser finish sending, and closes.
void write_html_response(int& fd, const std::string& body) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  timeval write_limit{static_cast<time_t>(kWriteTimeout.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &write_limit, sizeof write_limit);
  const std::string response = html_response(body);
  std::size_t sent = 0;
  while (sent < response.size()) {
    const ssize_t n = ::send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  // Unread bytes at close would make the system reset the connection, and a browser may
  // then drop the page it has just been sent.
  timeval drain_limit{0, static_cast<suseconds_t>(std::chrono::microseconds(kDrainTimeout).count())};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &drain_limit, sizeof drain_limit);
  char buf[4096];
  std::size_t drained = 0;
  const auto until = Clock::now() + kDrainTimeout;
  while (drained < kMaxRequestBytes && Clock::now() < until) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
  close_fd(fd);
}

std::string page_for(CallbackDecision::Page p) {
  switch (p) {
    case CallbackDecision::Page::Waiting:
      return message_page("Waiting", "This window can be closed.");
    case CallbackDecision::Page::Mismatch:
      return message_page("Sign-in failed", "The response did not match this request.");
    case CallbackDecision::Page::Failed:
      return message_page("Sign-in failed", "You can close this window and try again.");
    case CallbackDecision::Page::SignedIn:
      return signed_in_page();
    case CallbackDecision::Page::None:
      break;
  }
  return {};
}

// Answers a complete request; returns its decision.
CallbackDecision serve(Connection& c, std::string_view expected_state) {
  CallbackDecision decision = decide_callback(std::string_view(c.request).substr(0, c.line_end), expected_state);
  if (decision.page == CallbackDecision::Page::None)
    close_fd(c.fd);
  else
    write_html_response(c.fd, page_for(decision.page));
  return decision;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The listener

LoopbackListener::~LoopbackListener() { close(); }

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept : fd_(other.fd_), port_(other.port_) {
  other.fd_ = -1;
}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    port_ = other.port_;
    other.fd_ = -1;
  }
  return *this;
}

void LoopbackListener::close() { close_fd(fd_); }

Result<LoopbackListener> LoopbackListener::bind(std::uint16_t port) {
  LoopbackListener listener;
  listener.fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener.fd_ < 0) return make_error(system_error(errno));
  const int one = 1;
  ::setsockopt(listener.fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener.fd_, 16) != 0)
    return make_error(system_error(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(listener.fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return make_error(system_error(errno));
  listener.port_ = ntohs(addr.sin_port);
  return listener;
}

std::string all_ports_busy_message(std::span<const std::uint16_t> ports) {
  std::string list;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (i) list += ", ";
    list += std::to_string(ports[i]);
  }
  return "None of the loopback ports [" + list + "] were free. Close whatever is using them and try again.";
}

Result<LoopbackListener> bind_first_free(std::span<const std::uint16_t> ports) {
  for (const std::uint16_t port : ports)
    if (auto listener = LoopbackListener::bind(port)) return listener;
  return make_error(all_ports_busy_message(ports));
}

std::string redirect_uri_for(std::uint16_t port) {
  return "http://" + std::string(kRedirectHost) + ":" + std::to_string(port) + kRedirectPath;
}

// ---------------------------------------------------------------------------------------
// Requests

CallbackDecision decide_callback(std::string_view request_line, std::string_view expected_state) {
  CallbackDecision decision;
  if (!is_valid_utf8(request_line)) return decision;
  const auto words = split_unicode_white_space(request_line, 2);
  if (words.size() < 2) return decision;
  const auto url = parse_url("http://127.0.0.1" + std::string(words[1]));
  if (!url) return decision;

  std::optional<std::string> code, state, error;
  for (auto& [name, value] : parse_form_urlencoded(url->query.value_or(""))) {
    if (name == "code") code = std::move(value);
    else if (name == "state") state = std::move(value);
    else if (name == "error") error = std::move(value);
  }

  if (!code && !error) {
    decision.page = CallbackDecision::Page::Waiting;
    return decision;
  }
  if (!state || !constant_time_equals(*state, std::string(expected_state))) {
    decision.page = CallbackDecision::Page::Mismatch;
    return decision;
  }
  if (error) {
    decision.page = CallbackDecision::Page::Failed;
    decision.outcome = CallbackDecision::Outcome::Error;
    decision.value = "Keycloak returned " + echoed(*error);
    return decision;
  }
  decision.page = CallbackDecision::Page::SignedIn;
  decision.outcome = CallbackDecision::Outcome::Code;
  decision.value = std::move(*code);
  return decision;
}

Result<std::string> wait_for_sign_in_callback(const std::string& expected_state, LoopbackListener listener,
                                              const CallbackWaitOptions& options) {
  const int flags = ::fcntl(listener.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK) != 0)
    return make_error("Could not configure the loopback listener: " + system_error(errno));

  std::vector<Connection> connections;
  struct CloseAll {
    std::vector<Connection>& list;
    ~CloseAll() {
      for (auto& c : list) close_fd(c.fd);
    }
  } close_all{connections};

  const auto deadline = Clock::now() + options.deadline;
  for (auto now = Clock::now(); now <= deadline; now = Clock::now()) {
    if (options.stop && options.stop->load()) return make_error(kSignInStopped);

    auto wake = std::min(deadline, now + kAcceptPoll);
    for (const auto& c : connections) wake = std::min(wake, c.deadline);
    const bool accepting = connections.size() < kMaxConnections;
    std::vector<pollfd> fds;
    if (accepting) fds.push_back(pollfd{listener.fd(), POLLIN, 0});
    for (const auto& c : connections) fds.push_back(pollfd{c.fd, POLLIN, 0});
    const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, wait_ms)));
    if (ready < 0 && errno != EINTR) return make_error("Loopback listener failed: " + system_error(errno));
    now = Clock::now();

    std::size_t first_connection = 0;
    if (accepting) {
      first_connection = 1;
      if (ready > 0 && (fds[0].revents & POLLIN)) {
        while (connections.size() < kMaxConnections) {
          const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
          if (fd >= 0) {
            connections.push_back(Connection{fd, {}, now + options.request_timeout});
            continue;
          }
          if (errno == EINTR || errno == ECONNABORTED) continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK) break;
          return make_error("Loopback listener failed: " + system_error(errno));
        }
      }
    }

    // Serve what the connections polled above have sent, and those whose time is up.
    const std::size_t polled = fds.size() - first_connection;
    for (std::size_t i = 0; i < connections.size(); ++i) {
      Connection& c = connections[i];
      const bool readable = i < polled && ready > 0 && fds[first_connection + i].revents != 0;
      if (readable && !read_available(c, now)) {
        close_fd(c.fd);
        continue;
      }
      if (ready_to_answer(c) || (now >= c.deadline && c.line_end != 0)) {
        CallbackDecision decision = serve(c, expected_state);
        if (decision.outcome == CallbackDecision::Outcome::Code) return std::move(decision.value);
        if (decision.outcome == CallbackDecision::Outcome::Error) return make_error(decision.value);
      } else if (now >= c.deadline) {
        close_fd(c.fd);  // silent for too long
      }
    }
    std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
  }
  return make_error(kSignInTimedOut);
}

// ---------------------------------------------------------------------------------------
// Pages

std::string logo_data_url() {
  const auto logo = sign_in_logo_png();
  return "data:image/png;base64," +
         base64_encode(std::string_view(reinterpret_cast<const char*>(logo.data()), logo.size()));
}

std::string message_page(std::string_view title, std::string_view message) {
  return page(title, heading_and_text(title, message), "");
}

std::string signed_in_page() {
  std::string inner = heading_and_text("Signed in", "Returning you to the Vexaro app. You can close this tab.");
  inner.append("\n<p><a id=\"open\" href=\"").append(kAuthCompleteLink).append("\" style=\"").append(kButtonStyle);
  inner.append("\">Open Vexaro</a></p>");
  const std::string script = std::string("<script>setTimeout(function () { try { window.location.href = '") +
                             kAuthCompleteLink + "'; } catch (e) {} }, 250);</script>";
  return page("Signed in to Vexaro", inner, script);
}

std::string html_response(std::string_view body) {
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  out.append(std::to_string(body.size())).append("\r\nConnection: close\r\n\r\n").append(body);
  return out;
}

}  // namespace vexaro::auth
