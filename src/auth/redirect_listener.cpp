/*
 * Takes a sign-in's redirect from the browser over a loopback socket and turns it into a code or
 * an error text. The bound listener's socket moves into an HTTP server, whose handler, answer(),
 * has decide_callback judge the request line and wraps the chosen page in a reply. A deciding
 * reply settles the shared Outcome when its connection closes. Meanwhile wait_for_sign_in_callback
 * sleeps on that Outcome, also watching the deadline and the stop flag, and stops the server
 * before it returns.
 */
#include "auth/redirect_listener.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "auth/contract.h"
#include "auth/sign_in_logo.h"
#include "support/base64.h"
#include "support/loopback_http.h"
#include "support/random.h"
#include "support/unicode.h"
#include "support/url.h"

namespace vexaro::auth {

namespace {

using Clock = std::chrono::steady_clock;

// The longest sleep between two looks at the stop flag. Setting that flag does not notify the
// condition variable, so a stop is noticed only when this poll wakes the wait.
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

// strerror's text follows the locale and need not be UTF-8, hence the conversion before it goes
// into an error.
std::string system_error(int err) { return to_valid_utf8(std::strerror(err)); }

// Title, inner and after_div go into the HTML unescaped, so callers must pass finished markup.
// after_div lands behind the centred block; signed_in_page puts its script there.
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
    // answer() returns before asking for this page, so the empty text below is not sent as a body.
    case CallbackDecision::Page::None:
      break;
  }
  return {};
}

// What the wait ends with, once the answer that decides it has been sent.
struct Outcome {
  // Guards result, which the server's callbacks write and the waiting thread reads.
  std::mutex mutex;
  std::condition_variable settled;
  std::optional<Result<std::string>> result;

  void settle(Result<std::string> r) {
    {
      std::lock_guard lock(mutex);
      // The first result stands. If a second browser tab delivers its answer later, that one is
      // dropped.
      if (!result) result = std::move(r);
    }
    // Notified after the lock is released, so the woken waiter does not run straight into a held
    // mutex.
    settled.notify_all();
  }
};

// One browser request: the request line is the bytes up to and including the first line
// feed; a request without one within kMaxRequestLine bytes is closed unanswered.
std::optional<http::Reply> answer(const http::Head& head, const std::string& expected_state,
                                  const std::shared_ptr<Outcome>& outcome) {
  const auto lf = head.bytes.find('\n');
  // lf is an index, so the line is lf + 1 bytes long: a line feed at index 8191 makes a line of
  // exactly 8192 bytes and passes, one at 8192 is refused.
  if (lf == std::string::npos || lf >= kMaxRequestLine) return std::nullopt;
  CallbackDecision decision = decide_callback(std::string_view(head.bytes).substr(0, lf + 1), expected_state);
  if (decision.page == CallbackDecision::Page::None) return std::nullopt;
  http::Reply reply{html_response(page_for(decision.page))};
  // The result is settled in on_closed and not here, because settling ends the wait, and the
  // wait's end stops the server and closes open connections: the browser could lose its page. The
  // callbacks hold the Outcome by shared_ptr, so it lives as long as they do. Waiting and Mismatch
  // replies set no callback and leave the wait running.
  if (decision.outcome == CallbackDecision::Outcome::Code)
    reply.on_closed = [outcome, code = std::move(decision.value)] { outcome->settle(code); };
  else if (decision.outcome == CallbackDecision::Outcome::Error)
    reply.on_closed = [outcome, error = std::move(decision.value)] { outcome->settle(make_error(error)); };
  return reply;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The listener

Result<LoopbackListener> LoopbackListener::bind(std::uint16_t port) {
  LoopbackListener listener;
  listener.fd_ = http::listen_on_loopback(port, 16, /*reuse_address=*/true);
  // errno is read while the return value is built, before the listener is destroyed and its
  // descriptor closed, which could change it.
  if (listener.fd_.get() < 0) return make_error(system_error(errno));
  const auto bound = http::bound_port(listener.fd_.get());
  if (!bound) return make_error(system_error(errno));
  // The port is read back from the socket instead of copied from the argument, so port 0, which
  // lets the system choose, also yields the real number.
  listener.port_ = *bound;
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

// Ports are tried in the given order and the reason each one failed is dropped. An empty list
// gives the same error, with nothing between the brackets.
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
  // Starts as page None with outcome KeepWaiting, so each early return below closes the connection
  // unanswered and lets the wait go on.
  CallbackDecision decision;
  if (!is_valid_utf8(request_line)) return decision;
  const auto words = split_unicode_white_space(request_line, 2);
  if (words.size() < 2) return decision;
  // The second word is the request target: "GET /callback?code=a&state=b HTTP/1.1" gives
  // "/callback?code=a&state=b". It has no scheme or host, so a fixed one is put in front to make
  // it parse as a full URL.
  const auto url = parse_url("http://127.0.0.1" + std::string(words[1]));
  if (!url) return decision;

  std::optional<std::string> code, state, error;
  // Later members overwrite earlier ones: "code=a&code=b" leaves b.
  for (auto& [name, value] : parse_form_urlencoded(url->query.value_or(""))) {
    if (name == "code") code = std::move(value);
    else if (name == "state") state = std::move(value);
    else if (name == "error") error = std::move(value);
  }

  // Browsers also ask for things such as /favicon.ico. Those carry neither member and must not end
  // the sign-in.
  if (!code && !error) {
    decision.page = CallbackDecision::Page::Waiting;
    return decision;
  }
  // The state is checked before either error or code is acted on, so a request that does not
  // belong to this sign-in can neither complete it nor make it fail. The comparison takes constant
  // time so that its duration does not tell how much of the state matched.
  if (!state || !constant_time_equals(*state, std::string(expected_state))) {
    decision.page = CallbackDecision::Page::Mismatch;
    return decision;
  }
  // An error wins over a code when a request carries both.
  if (error) {
    decision.page = CallbackDecision::Page::Failed;
    decision.outcome = CallbackDecision::Outcome::Error;
    decision.value = "Keycloak returned " + echoed(*error);
    return decision;
  }
  decision.page = CallbackDecision::Page::SignedIn;
  decision.outcome = CallbackDecision::Outcome::Code;
  // The code is present here: a request with neither member returned above, and so did one with an
  // error.
  decision.value = std::move(*code);
  return decision;
}

Result<std::string> wait_for_sign_in_callback(const std::string& expected_state, LoopbackListener listener,
                                              const CallbackWaitOptions& options) {
  auto outcome = std::make_shared<Outcome>();
  http::ServerOptions server_options;
  server_options.thread_name = "sign-in-listen";
  server_options.max_head_bytes = kMaxRequestBytes;
  server_options.head_deadline = std::chrono::duration_cast<std::chrono::milliseconds>(options.request_timeout);
  server_options.after_request_line = kHeaderGrace;
  server_options.max_connections = kMaxConnections;
  server_options.max_workers = 2;
  server_options.send_timeout = kWriteTimeout;
  server_options.drain_time = kDrainTimeout;
  // A failing accept ends the wait with its reason; otherwise the caller would sit there until the
  // deadline.
  server_options.on_accept_error = [outcome](int err) {
    outcome->settle(make_error("Loopback listener failed: " + system_error(err)));
  };
  auto server = http::LoopbackServer::start(
      listener.release(),
      [expected_state, outcome](const http::Head& head) { return answer(head, expected_state, outcome); },
      std::move(server_options));
  if (!server) return make_error("Could not configure the loopback listener: " + server.error());

  // The time allowed starts once the server is running, so setting it up does not count against
  // it.
  const auto deadline = Clock::now() + options.deadline;
  std::optional<Result<std::string>> result;
  {
    // The lock lives in this block so that it is released before the server is stopped below.
    // stop() joins threads, and one of them may be in settle() waiting for this mutex.
    std::unique_lock lock(outcome->mutex);
    for (;;) {
      // Looked at before the stop flag and the deadline, so an answer that has already arrived is
      // returned even if either of them applies too.
      if (outcome->result) {
        result = std::move(outcome->result);
        break;
      }
      if (options.stop && options.stop->load()) {
        result = make_error(kSignInStopped);
        break;
      }
      const auto now = Clock::now();
      if (now > deadline) {
        result = make_error(kSignInTimedOut);
        break;
      }
      // Sleeps until a result, the next poll or just past the deadline. The extra millisecond
      // matches the strict comparison above: woken exactly at the deadline, the loop would find
      // now equal to it and go round again without having slept.
      outcome->settled.wait_until(lock, std::min(deadline + std::chrono::milliseconds(1), now + kAcceptPoll));
    }
  }
  // Closes every connection still open, joins the listener's threads and closes it.
  (*server)->stop();
  // Each way out of the loop sets result first, so it holds a value here.
  return std::move(*result);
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
  // Tries to open the app by itself after 250 ms, once the page has had a moment to show. The
  // button above leads to the same link in case the browser does not follow the script.
  const std::string script = std::string("<script>setTimeout(function () { try { window.location.href = '") +
                             kAuthCompleteLink + "'; } catch (e) {} }, 250);</script>";
  return page("Signed in to Vexaro", inner, script);
}

// Content-Length counts bytes, not characters, which is what size() gives for UTF-8 text.
std::string html_response(std::string_view body) {
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  out.append(std::to_string(body.size())).append("\r\nConnection: close\r\n\r\n").append(body);
  return out;
}

}  // namespace vexaro::auth
