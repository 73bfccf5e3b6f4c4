// The browser sign-in: the redirect listener on real loopback sockets, its pages, and the
// sign_in command with the fake platform's opener standing in for the browser.
#include <gtest/gtest.h>

#include <unistd.h>

#include <future>
#include <thread>

#include "auth/redirect_listener.h"
#include "auth/session.h"
#include "auth/sign_in.h"
#include "fakes/fake_auth.h"
#include "fakes/loopback_client.h"
#include "support/base64.h"

namespace vexaro::auth {
namespace {

using testing::AuthHarness;
using testing::make_session;

// ---------------------------------------------------------------------------------------
// Deciding on one request

TEST(CallbackDecision, ActsOnlyOnTheExpectedState) {
  using P = CallbackDecision::Page;
  using O = CallbackDecision::Outcome;
  // Each row is one raw request line with the page, outcome and value expected while the listener
  // waits for state S1. The value is the decoded code for O::Code, the error message for O::Error,
  // and empty in every KeepWaiting row.
  struct Case {
    const char* name;
    std::string line;
    P page;
    O outcome;
    std::string value;
  };
  // Where a parameter repeats, the last one is used: code=one&code=two yields "two", and
  // state=S1&state=S2 counts as S2 and is a mismatch. The state is judged before the rest, so
  // error=x with state S2 keeps waiting instead of failing the sign-in. A line that cannot be read
  // as a request gets Page::None, which the socket tests below see as a connection closed without
  // any bytes.
  const Case cases[] = {
      {"code on the callback path", "GET /callback?code=abc&state=S1 HTTP/1.1\r\n", P::SignedIn, O::Code, "abc"},
      {"any path counts", "GET /elsewhere/x?state=S1&code=abc HTTP/1.1\r\n", P::SignedIn, O::Code, "abc"},
      {"escapes and plus signs decoded", "GET /callback?code=a%2Bb+c%C3%A9&state=S1 HTTP/1.1\r\n", P::SignedIn,
       O::Code, "a+b c\xC3\xA9"},
      {"the last state counts", "GET /callback?code=abc&state=bad&state=S1 HTTP/1.1\r\n", P::SignedIn, O::Code, "abc"},
      {"the last code counts", "GET /?code=one&code=two&state=S1 HTTP/1.1\r\n", P::SignedIn, O::Code, "two"},
      {"error wins over code", "GET /callback?code=abc&error=access_denied&state=S1 HTTP/1.1\r\n", P::Failed, O::Error,
       "Keycloak returned access_denied"},
      {"error value decoded", "GET /callback?error=login%20required&state=S1 HTTP/1.1\r\n", P::Failed, O::Error,
       "Keycloak returned login required"},
      {"code with a wrong state", "GET /callback?code=abc&state=S2 HTTP/1.1\r\n", P::Mismatch, O::KeepWaiting, ""},
      {"code without state", "GET /callback?code=abc HTTP/1.1\r\n", P::Mismatch, O::KeepWaiting, ""},
      {"error with a wrong state", "GET /callback?error=x&state=S2 HTTP/1.1\r\n", P::Mismatch, O::KeepWaiting, ""},
      {"the last state is wrong", "GET /callback?code=abc&state=S1&state=S2 HTTP/1.1\r\n", P::Mismatch,
       O::KeepWaiting, ""},
      {"site icon", "GET /favicon.ico HTTP/1.1\r\n", P::Waiting, O::KeepWaiting, ""},
      {"state alone", "GET /callback?state=S1 HTTP/1.1\r\n", P::Waiting, O::KeepWaiting, ""},
      {"no target", "GET\r\n", P::None, O::KeepWaiting, ""},
      {"empty line", "\r\n", P::None, O::KeepWaiting, ""},
      {"not UTF-8", "GET /callback?code=\xff&state=S1 HTTP/1.1\r\n", P::None, O::KeepWaiting, ""},
      {"target that is no URL", "GET :99999 HTTP/1.1\r\n", P::None, O::KeepWaiting, ""},
      {"words split at Unicode white space", "GET\xC2\xA0/?code=abc&state=S1 HTTP/1.1\r\n", P::SignedIn, O::Code,
       "abc"},
  };
  // Rows run in one test, so the trace name is what tells a failing row from the others.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = decide_callback(c.line, "S1");
    EXPECT_EQ(d.page, c.page);
    EXPECT_EQ(d.outcome, c.outcome);
    EXPECT_EQ(d.value, c.value);
  }
}

// ---------------------------------------------------------------------------------------
// Pages

TEST(SignInPages, AnswerAndDocuments) {
  // The document is compared byte for byte, so a change to the markup or styles has to be made
  // here as well. The logo is taken from logo_data_url() because its content is checked separately
  // below.
  const std::string body = message_page("Waiting", "This window can be closed.");
  EXPECT_EQ(body,
            "<!doctype html><meta charset=\"utf-8\"><title>Waiting</title>\n"
            "<body style=\"font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,sans-serif;"
            "background:#F3F3F3;color:#1A1A1A;display:flex;align-items:center;justify-content:center;height:100vh;"
            "margin:0;-webkit-font-smoothing:antialiased\"><div style=\"text-align:center;max-width:380px\">\n"
            "<img src=\"" +
                logo_data_url() +
                "\" alt=\"Vexaro\" style=\"height:40px;margin-bottom:24px\">\n"
                "<h1 style=\"font-size:20px;font-weight:700;margin:0 0 8px\">Waiting</h1>\n"
                "<p style=\"font-size:14px;line-height:1.5;color:#6A6A6A;margin:0\">This window can be closed.</p>"
                "</div></body>");

  const std::string signed_in = signed_in_page();
  EXPECT_NE(signed_in.find("<title>Signed in to Vexaro</title>"), std::string::npos);
  EXPECT_NE(signed_in.find(">Signed in</h1>"), std::string::npos);
  EXPECT_NE(signed_in.find(">Returning you to the Vexaro app. You can close this tab.</p>\n<p><a id=\"open\" "
                           "href=\"vexaro://auth-complete\" style=\"display:inline-block;margin-top:20px;"
                           "padding:10px 20px;border-radius:8px;background:#000FA6;color:#fff;font-size:14px;"
                           "font-weight:600;text-decoration:none\">Open Vexaro</a></p></div><script>"),
            std::string::npos);
  EXPECT_NE(signed_in.find("window.location.href = 'vexaro://auth-complete';"), std::string::npos);
  EXPECT_NE(signed_in.find("}, 250);</script>"), std::string::npos);

  // The body is one character but two bytes in UTF-8, so a length of 2 shows that Content-Length
  // counts bytes. A count of characters would make the browser cut the page short.
  EXPECT_EQ(html_response("é"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 2\r\nConnection: "
            "close\r\n\r\né");

  // The logo is a PNG of 264 by 114 pixels.
  const std::string prefix = "data:image/png;base64,";
  const std::string url = logo_data_url();
  ASSERT_EQ(url.rfind(prefix, 0), 0u);
  // The data URL uses the standard base64 alphabet with padding, while base64url_decode reads the
  // URL alphabet without it. So '+' becomes '-', '/' becomes '_', and trailing '=' signs are
  // dropped before decoding.
  std::string b64 = url.substr(prefix.size());
  for (char& c : b64) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  const auto png = base64url_decode(b64);
  ASSERT_TRUE(png);
  // The checks below read up to byte 23: the eight-byte PNG signature, then width and height,
  // which stand at offsets 16 and 20 of the file.
  ASSERT_GT(png->size(), 24u);
  EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
  // Both sizes are big-endian 32-bit numbers: 0x0108 is 264 and 0x72 is 114. The explicit length
  // of 8 is needed because the literal starts with a zero byte, which would otherwise end the
  // string at once.
  EXPECT_EQ(png->substr(16, 8), std::string("\0\0\x01\x08\0\0\0\x72", 8));
}

// ---------------------------------------------------------------------------------------
// The listener on real sockets

// What the listener sent until it closed; "<reset>" when it reset the connection.
std::string shown(const testing::Received& reply) { return reply.reset ? "<reset>" : reply.bytes; }

// Takes over the descriptor: it reads until the listener closes the connection and then closes
// this end, so the caller must not use fd afterwards.
std::string read_all(int fd) {
  const auto reply = testing::receive_until_closed(fd);
  ::close(fd);
  return shown(reply);
}

// Sends the bytes on a connection of its own and tells the endings apart. An empty string means
// the listener closed without answering, "<reset>" that it reset the connection, and "<refused>"
// that the exchange gave no reply at all.
std::string request(std::uint16_t port, std::string_view bytes) {
  const auto reply = testing::exchange(port, bytes);
  return reply ? shown(*reply) : "<refused>";
}

// A wait running on another thread and the port to reach it on. The future comes from std::async,
// so destroying it blocks until the wait has ended, even when a test leaves early through an
// ASSERT.
struct RunningWait {
  std::uint16_t port;
  std::future<Result<std::string>> result;
};

// Port 0 lets the system choose a free port, so tests do not collide on a fixed number. Binding
// happens here and not in the task, so the port is known as soon as this returns.
RunningWait start_wait(const std::string& state, CallbackWaitOptions options = {}) {
  auto listener = LoopbackListener::bind(0);
  EXPECT_TRUE(listener);
  // The port has to be read before the listener is moved into the task below.
  const std::uint16_t port = listener->port();
  // The lambda is mutable because it moves its own copy of the listener on into the wait. The
  // options are copied, but a stop pointer in them still refers to the caller's flag, which must
  // outlive the wait.
  auto result = std::async(std::launch::async, [state, options, l = std::move(*listener)]() mutable {
    return wait_for_sign_in_callback(state, std::move(l), options);
  });
  return {port, std::move(result)};
}

// Searching backwards from position 0 can match only at the start, so this is a prefix test. The
// markers "<reset>" and "<refused>" and an empty reply therefore never pass for a page.
bool page_has(const std::string& response, std::string_view text) {
  return response.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 && response.find(text) != std::string::npos;
}

TEST(RedirectListener, ServesUntilTheExpectedStateArrives) {
  // One wait serves all the connections below. The requests before the last must leave it running,
  // which the final code proves: had one of them been accepted, the result would be "c" and not
  // "the-code".
  auto wait = start_wait("S1");
  // A browser's pre-connection that never speaks must not hold up the others.
  const int silent = testing::connect_loopback(wait.port);
  ASSERT_GE(silent, 0);

  EXPECT_TRUE(page_has(request(wait.port, "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"), "<title>Waiting</title>"));
  EXPECT_TRUE(page_has(request(wait.port, "GET /callback?code=c&state=S2 HTTP/1.1\r\n\r\n"),
                       "The response did not match this request."));
  // Requests that decide on no page are closed without a single byte, yet in an orderly way, since
  // a reset would show up as "<reset>".
  EXPECT_EQ(request(wait.port, "GET\r\n\r\n"), "");
  EXPECT_EQ(request(wait.port, "GET /callback?code=\xff&state=S1 HTTP/1.1\r\n\r\n"), "");
  // The state and code here are right, but the padding makes the line more than 9000 bytes long,
  // and the listener drops it instead of acting on the part it has read.
  EXPECT_EQ(request(wait.port, "GET /?code=c&state=S1&pad=" + std::string(9000, 'x') + " HTTP/1.1\r\n\r\n"), "");
  // A connection that sends part of a line and stops is closed without an answer.
  EXPECT_EQ(request(wait.port, "GET /callback?code=c&st"), "");

  EXPECT_TRUE(page_has(request(wait.port, "GET /callback?code=the-code&state=S1 HTTP/1.1\r\nHost: x\r\n\r\n"),
                       "<title>Signed in to Vexaro</title>"));
  const auto result = wait.result.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "the-code");
  // The end of the wait also closes the connection that never spoke, again without an answer or a
  // reset. This call closes the test's side too.
  EXPECT_EQ(read_all(silent), "");
}

TEST(RedirectListener, ReadsTheWholeRequestBeforeAnswering) {
  auto wait = start_wait("S1");
  const int fd = testing::connect_loopback(wait.port);
  ASSERT_GE(fd, 0);
  // The request line alone already decides the outcome. The pause after it gives a listener that
  // answers too early the time to do so before headers and body arrive.
  ASSERT_TRUE(testing::send_all(fd, "POST /callback?error=access_denied&state=S1 HTTP/1.1\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(testing::send_all(fd, "Host: 127.0.0.1\r\nContent-Length: 2048\r\n\r\n"));
  ASSERT_TRUE(testing::send_all(fd, std::string(2048, 'b')));
  // Closing a TCP socket while received data is still unread can make the system send a reset,
  // which may destroy the response on its way to the browser. Reading the 2048 body bytes first
  // avoids that, and a reset would fail the page check below.
  const std::string response = read_all(fd);
  ASSERT_TRUE(page_has(response, "You can close this window and try again.")) << response.substr(0, 200);
  // The added 16 and 4 are the lengths of "Content-Length: " and of the blank line, so both
  // positions point just past the text found. stoul stops at the carriage return, and the
  // announced length must equal the bytes that really follow the headers.
  const auto length_at = response.find("Content-Length: ") + 16;
  const auto body_at = response.find("\r\n\r\n") + 4;
  EXPECT_EQ(std::stoul(response.substr(length_at)), response.size() - body_at);
  const auto result = wait.result.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Keycloak returned access_denied");
}

TEST(RedirectListener, AnswersALineWhoseHeadersNeverComplete) {
  auto wait = start_wait("S1");
  const int fd = testing::connect_loopback(wait.port);
  ASSERT_GE(fd, 0);
  // The request line is complete but the blank line ending the headers never comes, and this side
  // stays open. The listener has to stop waiting for the rest and answer from the line alone,
  // unlike a line that itself breaks off, which gets no answer.
  ASSERT_TRUE(testing::send_all(fd, "GET /callback?code=c&state=S1 HTTP/1.1\r\n"));
  EXPECT_TRUE(page_has(read_all(fd), "Signed in"));
  EXPECT_EQ(*wait.result.get(), "c");
}

TEST(RedirectListener, DeadlineAndStop) {
  // Serving the icon request must not count as completion: the wait still ends in the timeout
  // message, even though a browser did connect.
  CallbackWaitOptions short_wait;
  short_wait.deadline = std::chrono::milliseconds(300);
  auto wait = start_wait("S1", short_wait);
  EXPECT_TRUE(page_has(request(wait.port, "GET /favicon.ico HTTP/1.1\r\n\r\n"), "Waiting"));
  const auto result = wait.result.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Sign-in timed out. The browser window was never completed.");
  EXPECT_TRUE(LoopbackListener::bind(wait.port));  // the port is free again

  // The flag is shared with the waiting thread through a plain pointer, so it is atomic and lives
  // in this scope until get() below has collected the result.
  std::atomic<bool> stop{false};
  CallbackWaitOptions stoppable;
  stoppable.stop = &stop;
  auto stopped = start_wait("S1", stoppable);
  // The flag may be set before the other thread has begun to wait or after it. Both orders have to
  // give kSignInStopped.
  stop = true;
  EXPECT_EQ(stopped.result.get().error(), kSignInStopped);
}

TEST(LoopbackPorts, FallbackAndAllBusy) {
  auto busy = LoopbackListener::bind(0);
  ASSERT_TRUE(busy);
  // Finds a free port by binding one and letting the probe go at the end of the block, which
  // releases it again.
  std::uint16_t free_port;
  {
    auto probe = LoopbackListener::bind(0);
    ASSERT_TRUE(probe);
    free_port = probe->port();
  }
  // The busy port stands first, so success shows that bind_first_free passes over a failed port
  // and goes on to the next.
  const std::uint16_t ports[] = {busy->port(), free_port};
  auto bound = bind_first_free(ports);
  ASSERT_TRUE(bound) << bound.error();
  EXPECT_EQ(bound->port(), free_port);
  EXPECT_EQ(redirect_uri_for(bound->port()), "http://127.0.0.1:" + std::to_string(free_port) + "/callback");

  // The listener bound above still holds free_port, so now neither entry can be had.
  const std::uint16_t both_busy[] = {busy->port(), bound->port()};
  const auto none = bind_first_free(both_busy);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), all_ports_busy_message(both_busy));
  EXPECT_EQ(all_ports_busy_message(kLoopbackPorts),
            "None of the loopback ports [47823, 47824, 47825] were free. Close whatever is using them and try again.");
}

TEST(AuthorizationUrl, PairsAfterTheAuthoritysQuery) {
  const AuthConfig plain{"https://auth.vexaro.test/realms/vexaro", "vexaro-cloud-editor"};
  EXPECT_EQ(*authorization_url(plain, "http://127.0.0.1:47823/callback", "st", "ch"),
            "https://auth.vexaro.test/realms/vexaro/protocol/openid-connect/auth?client_id=vexaro-cloud-editor"
            "&response_type=code&scope=openid+profile+email&redirect_uri=http%3A%2F%2F127.0.0.1%3A47823%2Fcallback"
            "&state=st&code_challenge=ch&code_challenge_method=S256");
  // This authority already has a query. The endpoint path is appended to its text as it stands,
  // and the parameters are then joined with '&' instead of '?': "r?hint=x" becomes
  // "r?hint=x/protocol/openid-connect/auth&client_id=c+d". The space in the client id is written
  // as a plus sign.
  const AuthConfig with_query{"https://a.test/r?hint=x", "c d"};
  EXPECT_EQ(*authorization_url(with_query, "r", "s", "c"),
            "https://a.test/r?hint=x/protocol/openid-connect/auth&client_id=c+d&response_type=code"
            "&scope=openid+profile+email&redirect_uri=r&state=s&code_challenge=c&code_challenge_method=S256");
  const auto bad = authorization_url({"not a url", "c"}, "r", "s", "c");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("Invalid Keycloak authority: ", 0), 0u);
}

// ---------------------------------------------------------------------------------------
// The sign_in command

std::vector<std::uint16_t> free_ports(std::size_t n) {
  // All listeners stay open until the function returns, which keeps the system from handing out
  // the same port twice. They close on return, so the caller gets ports that are distinct and
  // released.
  std::vector<LoopbackListener> held;
  std::vector<std::uint16_t> ports;
  for (std::size_t i = 0; i < n; ++i) {
    held.push_back(LoopbackListener::bind(0).value());
    ports.push_back(held.back().port());
  }
  return ports;
}

// Replaces the fixed loopback ports with ones found free for the test, and limits the sign-in to
// 20 seconds so that a redirect that never arrives ends in an error rather than a long hang.
AuthOptions with_ports(std::vector<std::uint16_t> ports) {
  AuthOptions options;
  options.loopback_ports = std::move(ports);
  options.sign_in_deadline = std::chrono::seconds(20);
  return options;
}

// Runs the command as the window "main" would and returns its answer as "ok:" with JSON or "err:"
// with the message. The calling thread has to play the main thread while it waits, or the step
// that opens the browser would never run.
std::string run_sign_in(AuthHarness& h) {
  fw::CommandTable table;
  register_commands(table);
  auto responder = std::make_shared<testing::RecordingResponder>();
  fw::Invoke invoke{"main", "sign_in", json::object(), responder};
  EXPECT_TRUE(fw::invoke_handler(h.app, table, invoke));
  // The browser is opened from the main thread.
  return responder->wait_playing_main(h.platform);
}

// The browser: waits for the opened URL and sends the redirect that `answer` makes of
// the authorization request's query.
std::thread browser(AuthHarness& h, std::function<std::string(const FormPairs&)> answer) {
  // The harness is captured by reference and the answer function may refer to the test's locals,
  // so the thread must be joined before either goes away.
  return std::thread([&h, answer] {
    // Polls for at most 1000 times 10 ms, about 10 seconds, which is less than the 20-second
    // sign-in deadline. If nothing was opened the thread ends without sending anything.
    for (int i = 0; i < 1000 && h.platform.opened().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (h.platform.opened().empty()) return;
    // The target comes from the redirect_uri inside the opened URL, not from the test's port list,
    // so the request goes where the command told the provider to send the browser.
    const auto url = parse_url(h.platform.opened()[0]);
    const auto query = parse_form_urlencoded(url->query.value_or(""));
    std::string redirect;
    for (const auto& [k, v] : query)
      if (k == "redirect_uri") redirect = v;
    const auto target = parse_url(redirect);
    request(*target->port, "GET " + target->path + "?" + answer(query) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  });
}

// Gives the first value under the name, or an empty string when there is none.
std::string value_of(const FormPairs& pairs, const std::string& name) {
  for (const auto& [k, v] : pairs)
    if (k == name) return v;
  return {};
}

TEST(SignInCommand, SucceedsThroughTheBrowser) {
  auto ports = free_ports(2);
  AuthHarness h(with_ports(ports));
  h.configure();
  // An older pending restore is planted so that the check further down can show that a successful
  // sign-in clears it.
  h.state->set_pending_restore("old");
  h.tokens.answer(make_session("at", "rt", AuthHarness::kStart + 300, json::parse(R"({"email":"ada@vexaro.test"})")));
  // Written on the browser thread and read here only after join(), which orders the two accesses.
  FormPairs auth_query;
  auto b = browser(h, [&](const FormPairs& q) {
    auth_query = q;
    return "code=the-code&state=" + value_of(q, "state");
  });
  EXPECT_EQ(run_sign_in(h), R"(ok:{"signedIn":true,"email":"ada@vexaro.test","name":null})");
  b.join();

  // Both ports were released, so the command is expected to take the first in the list.
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(ports[0]) + "/callback";
  EXPECT_EQ(value_of(auth_query, "redirect_uri"), redirect_uri);
  EXPECT_EQ(value_of(auth_query, "state").size(), 22u);
  const auto forms = h.tokens.forms();
  ASSERT_EQ(forms.size(), 1u);
  // The verifier is random and appears only in the token request, so it is taken from there.
  // Hashing it must give the challenge sent earlier through the browser, which ties the two
  // requests together. 43 characters is also the shortest verifier PKCE permits.
  const std::string verifier = value_of(forms[0], "code_verifier");
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_EQ(pkce_challenge(verifier), value_of(auth_query, "code_challenge"));
  // The pairs are compared in order, and redirect_uri must repeat exactly what the authorization
  // request carried.
  EXPECT_EQ(forms[0], (FormPairs{{"grant_type", "authorization_code"},
                                 {"client_id", kClientId},
                                 {"code", "the-code"},
                                 {"redirect_uri", redirect_uri},
                                 {"code_verifier", verifier}}));

  EXPECT_EQ(h.state->session()->access_token, "at");
  EXPECT_FALSE(h.state->pending_restore());
  // The refresh token goes to the credential store, under the account name derived from the
  // configuration.
  EXPECT_EQ(h.store->item(credential_account(*h.state->config())), "rt");
  ASSERT_EQ(h.mirrors().size(), 1u);
  EXPECT_NE(h.mirrors()[0].find("setItem"), std::string::npos);
  // The one event carries the same status JSON as the command's answer.
  EXPECT_EQ(h.events(), std::vector<std::string>{R"({"signedIn":true,"email":"ada@vexaro.test","name":null})"});
  EXPECT_EQ(h.window_focused.load(), 1);  // the window comes forward
  EXPECT_TRUE(LoopbackListener::bind(ports[0]));  // the listener is closed
}

TEST(SignInCommand, FailuresLeaveTheStateAsItWas) {
  struct Case {
    const char* name;
    bool configured = true;
    std::string authority = "https://auth.vexaro.test/realms/vexaro";
    bool ports_busy = false;
    std::string opener_error;
    std::string redirect;  // the query the browser comes back with; empty: no browser
    bool token_failure = false;
    // Only the start of the message is compared, because what follows can vary from run to run,
    // such as the port numbers or the random state in the URL.
    std::string error_prefix;
    // True also for the row whose opener fails, since the fake platform records the URL it was
    // asked to open even then.
    bool browser_opened = true;
  };
  const Case cases[] = {
      {"not configured", false, {}, false, {}, {}, false, "Sign-in was attempted before the deployment was configured.",
       false},
      {"all ports busy", true, "https://auth.vexaro.test/realms/vexaro", true, {}, {}, false,
       "None of the loopback ports [", false},
      {"authority is no URL", true, "auth.vexaro.test", false, {}, {}, false,
       "Invalid Keycloak authority: relative URL without a base", false},
      {"browser cannot be opened", true, "https://auth.vexaro.test/realms/vexaro", false, "no handler", {}, false,
       "Could not open https://auth.vexaro.test/realms/vexaro/protocol/openid-connect/auth?client_id=", true},
      {"provider returns an error", true, "https://auth.vexaro.test/realms/vexaro", false, {},
       "error=access_denied&state=", false, "Keycloak returned access_denied", true},
      {"token exchange fails", true, "https://auth.vexaro.test/realms/vexaro", false, {}, "code=c&state=", true,
       "Keycloak rejected the token request (400 Bad Request): ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Ports and harness are made anew for each row, so nothing left by one failure can hide in the
    // next.
    auto ports = free_ports(2);
    // Holds the row's ports for the whole iteration, which is what makes them busy for the
    // command.
    std::vector<LoopbackListener> occupied;
    if (c.ports_busy)
      for (auto p : ports) occupied.push_back(LoopbackListener::bind(p).value());
    AuthHarness h(with_ports(ports));
    if (c.configured) h.configure(c.authority);
    if (!c.opener_error.empty()) h.platform.fail_opener_with(c.opener_error);
    if (c.token_failure) h.tokens.answer(TokenRequestError{"Keycloak rejected the token request (400 Bad Request): ", false});
    // Stays an empty thread when the row has no redirect. Joining such a thread would throw, hence
    // the joinable() check below.
    std::thread b;
    if (!c.redirect.empty())
      b = browser(h, [&](const FormPairs& q) { return c.redirect + value_of(q, "state"); });

    const std::string answer = run_sign_in(h);
    if (b.joinable()) b.join();
    EXPECT_EQ(answer.rfind("err:" + c.error_prefix, 0), 0u) << answer;
    EXPECT_EQ(h.platform.opened().size(), c.browser_opened ? 1u : 0u);
    EXPECT_FALSE(h.state->session());
    // A failed sign-in must not touch the credential store at all, so that a token kept from an
    // earlier session survives.
    EXPECT_EQ(h.store->calls(), 0);
    EXPECT_TRUE(h.events().empty());
    // Where the test holds the ports itself, binding would fail for that reason alone. In the
    // other rows it shows that the command left no listener behind.
    if (!c.ports_busy) {
      EXPECT_TRUE(LoopbackListener::bind(ports[0]));
    }
  }
}

}  // namespace
}  // namespace vexaro::auth
