// The loopback video-embed host, over real sockets on 127.0.0.1: its request table, HEAD,
// the page, a client that sends nothing, and accept failures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "fakes/app_fixture.h"
#include "fakes/loopback_client.h"
#include "framework/commands.h"
#include "youtube_embed/youtube_embed.h"

namespace vexaro::youtube_embed {
namespace {

constexpr const char* kId = "aB3_-x9Zq0K";

// The page as the host serves it for kId without autoplay.
const std::string kGoldenPage =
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
    "<iframe src=\"https://www.youtube-nocookie.com/embed/aB3_-x9Zq0K?rel=0&modestbranding=1&playsinline=1\" "
    "allow=\"accelerometer; autoplay; clipboard-write; encrypted-media; gyroscope; picture-in-picture; web-share\" "
    "allowfullscreen referrerpolicy=\"strict-origin-when-cross-origin\" title=\"YouTube video\"></iframe>\n"
    "</body>\n"
    "</html>\n";

std::string page_response(const std::string& page) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page;
}

std::string text_response(int code, const std::string& reason, const std::string& text) {
  return "HTTP/1.1 " + std::to_string(code) + " " + reason +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(text.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + text;
}

std::uint16_t port_of(const std::string& origin) {
  return static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));
}

// The whole answer to one request. A reset after the answer (the host leaves the rest of a
// long request unread) is no failure here.
std::string round_trip(std::uint16_t port, const std::string& request) {
  const auto reply = testing::exchange(port, request);
  return reply ? reply->bytes : "no connection";
}

std::string get(const std::string& target, const std::string& host = "127.0.0.1:5000") {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: test\r\n\r\n";
}

class EmbedHost : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = YoutubeEmbedHost::start();
    ASSERT_TRUE(started) << started.error();
    host_ = std::move(*started);
    port_ = port_of(host_->origin());
  }
  std::unique_ptr<YoutubeEmbedHost> host_;
  std::uint16_t port_ = 0;
};

TEST_F(EmbedHost, OriginIsLoopbackWithTheChosenPort) {
  EXPECT_EQ(host_->origin(), "http://127.0.0.1:" + std::to_string(port_));
  EXPECT_NE(port_, 0);
}

TEST_F(EmbedHost, RequestTable) {
  const std::string page = youtube_embed_page(kId, false);
  const std::string autoplay = youtube_embed_page(kId, true);
  const std::string ok = page_response(page);
  const std::string bad_method = text_response(405, "Method Not Allowed", "method not allowed");
  const std::string bad_host = text_response(400, "Bad Request", "bad host");
  const std::string not_found = text_response(404, "Not Found", "not found");
  const std::string bad_id = text_response(400, "Bad Request", "bad video id");
  const std::string v = std::string("/youtube-embed?v=") + kId;
  struct Case {
    const char* name;
    std::string request;
    std::string answer;
  } cases[] = {
      {"the page", get(v), ok},
      {"Host with the port", get(v, "127.0.0.1:" + std::to_string(port_)), ok},
      {"autoplay 1", get(v + "&autoplay=1"), page_response(autoplay)},
      {"autoplay true", get("/youtube-embed?autoplay=true&v=" + std::string(kId)), page_response(autoplay)},
      {"autoplay TRUE", get(v + "&autoplay=TRUE"), ok},
      {"autoplay yes", get(v + "&autoplay=yes"), ok},
      {"autoplay empty", get(v + "&autoplay="), ok},
      {"autoplay without =", get(v + "&autoplay"), ok},
      {"no head end, no header after the Host line", "GET " + v + " HTTP/1.1\r\nHost: localhost", ok},
      {"tabs and several spaces between the words", "GET \t " + v + "  HTTP/1.1\r\nHost: localhost\r\n\r\n", ok},
      // The method comes first.
      {"get in lower case", "get " + v + " HTTP/1.1\r\nHost: localhost\r\n\r\n", bad_method},
      {"POST", "POST " + v + " HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n", bad_method},
      {"POST without a Host line", "POST " + v + " HTTP/1.1\r\n\r\n", bad_method},
      {"an empty request line", "\r\n\r\n", bad_method},
      {"a request line alone", "GET", text_response(400, "Bad Request", "bad host")},
      // The Host line.
      {"LOCALHOST with a port", get(v, "LOCALHOST:1234"), ok},
      {"localhost alone", get(v, "localhost"), ok},
      {"host name in any case, spaces around", "GET " + v + " HTTP/1.1\r\nhOsT:   localhost:9  \r\n\r\n", ok},
      {"no Host line", "GET " + v + " HTTP/1.1\r\nAccept: */*\r\n\r\n", bad_host},
      {"IPv6 loopback", get(v, "[::1]:5000"), bad_host},
      {"0.0.0.0", get(v, "0.0.0.0"), bad_host},
      {"127.0.0.1 with a further name part", get(v, "127.0.0.1.example.test"), bad_host},
      {"a header name ending in host", "GET " + v + " HTTP/1.1\r\nX-Host: localhost\r\n\r\n", bad_host},
      {"a space before the colon", "GET " + v + " HTTP/1.1\r\nHost : localhost\r\n\r\n", bad_host},
      {"the first Host line counts", "GET " + v + " HTTP/1.1\r\nHost: evil.test\r\nHost: localhost\r\n\r\n", bad_host},
      {"a Host line in the body does not count", "GET " + v + " HTTP/1.1\r\n\r\nHost: localhost\r\n", bad_host},
      {"bad host before bad path", get("/elsewhere", "evil.test"), bad_host},
      // The path.
      {"trailing slash", get("/youtube-embed/?v=" + std::string(kId)), not_found},
      {"another case", get("/YouTube-embed?v=" + std::string(kId)), not_found},
      {"root", get("/"), not_found},
      {"an absolute target", get("http://127.0.0.1/youtube-embed?v=" + std::string(kId)), not_found},
      {"no target", "GET\r\nHost: localhost\r\n\r\n", not_found},
      // The video id.
      {"no id", get("/youtube-embed"), bad_id},
      {"empty id", get("/youtube-embed?v="), bad_id},
      {"10 characters", get("/youtube-embed?v=aB3_-x9Zq0"), bad_id},
      {"12 characters", get("/youtube-embed?v=aB3_-x9Zq0KL"), bad_id},
      {"percent", get("/youtube-embed?v=aB3_-x9Zq%4"), bad_id},
      {"plus", get("/youtube-embed?v=aB3_-x9Zq+K"), bad_id},
      {"dot", get("/youtube-embed?v=aB3_-x9Zq.K"), bad_id},
      {"a name that only begins with v", get("/youtube-embed?vv=" + std::string(kId)), bad_id},
      {"of two v the first counts", get("/youtube-embed?v=short&v=" + std::string(kId)), bad_id},
      {"of two v the first counts, good first", get(v + "&v=short"), ok},
      {"bad id before a bad method? no: method first", "PUT /youtube-embed?v=x HTTP/1.1\r\nHost: localhost\r\n\r\n",
       bad_method},
      // Bytes that are not UTF-8 are judged after replacement, never refused for it.
      {"invalid UTF-8 in another header", "GET " + v + " HTTP/1.1\r\nHost: localhost\r\nX: \xff\xfe\r\n\r\n", ok},
      {"invalid UTF-8 in the method", "G\xff" "ET " + v + " HTTP/1.1\r\nHost: localhost\r\n\r\n", bad_method},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(round_trip(port_, c.request), c.answer) << c.name;
    EXPECT_EQ(answer_request(c.request), c.answer) << c.name << " (without the socket)";
  }
}

TEST_F(EmbedHost, HeadAnswersWithoutABody) {
  const std::string v = std::string("/youtube-embed?v=") + kId;
  EXPECT_EQ(round_trip(port_, "HEAD " + v + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
  // Error answers carry their text for HEAD as for GET.
  EXPECT_EQ(round_trip(port_, "HEAD /youtube-embed?v=x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
            text_response(400, "Bad Request", "bad video id"));
}

TEST_F(EmbedHost, GoldenPage) {
  EXPECT_EQ(youtube_embed_page(kId, false), kGoldenPage);
  const std::string with_autoplay = youtube_embed_page(kId, true);
  EXPECT_NE(with_autoplay.find("src=\"https://www.youtube-nocookie.com/embed/aB3_-x9Zq0K"
                               "?rel=0&modestbranding=1&playsinline=1&autoplay=1\" allow="),
            std::string::npos);
  EXPECT_LT(kGoldenPage.size(), 1024u + 11u);
  EXPECT_EQ(round_trip(port_, get(std::string("/youtube-embed?v=") + kId)), page_response(kGoldenPage));
}

TEST_F(EmbedHost, LongRequestsAreJudgedOnTheirFirst8192Bytes) {
  const std::string v = std::string("/youtube-embed?v=") + kId;
  // The Host line lies beyond the first read.
  const std::string padded = "GET " + v + " HTTP/1.1\r\nX-Pad: " + std::string(9000, 'a') + "\r\nHost: localhost\r\n\r\n";
  EXPECT_EQ(round_trip(port_, padded), text_response(400, "Bad Request", "bad host"));
  const std::string within = "GET " + v + " HTTP/1.1\r\nHost: localhost\r\nX-Pad: " + std::string(9000, 'a') + "\r\n\r\n";
  EXPECT_EQ(round_trip(port_, within), page_response(kGoldenPage));
}

// A client that connects and sends nothing holds the host for the read timeout, then is
// closed without an answer, and the client behind it is served.
TEST_F(EmbedHost, SilentClientThenTheNextIsServed) {
  const auto started = std::chrono::steady_clock::now();
  const int silent = testing::connect_loopback(port_);
  ASSERT_GE(silent, 0);
  const std::string answer = round_trip(port_, get(std::string("/youtube-embed?v=") + kId));
  EXPECT_EQ(answer, page_response(kGoldenPage));
  EXPECT_EQ(testing::receive_until_closed(silent).bytes, "") << "the silent client gets no answer";
  ::close(silent);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1900))
      << "the silent client was dropped before its time was up";
}

TEST_F(EmbedHost, AClientThatClosesAtOnceIsAnEmptyRequest) {
  const int fd = testing::connect_loopback(port_);
  ASSERT_GE(fd, 0);
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(testing::receive_until_closed(fd).bytes, text_response(405, "Method Not Allowed", "method not allowed"));
  ::close(fd);
}

TEST(EmbedHostAccept, FailedAcceptsAreOutlastedAndStopEndsTheThread) {
  std::atomic<int> failures{3};
  HostOptions options;
  options.accept_retry_delay = std::chrono::milliseconds(20);
  options.accept = [&failures](int listener) {
    if (failures.fetch_sub(1) > 0) {
      errno = EMFILE;
      return -1;
    }
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  };
  auto host = YoutubeEmbedHost::start(options);
  ASSERT_TRUE(host) << host.error();
  const auto port = port_of((*host)->origin());
  // The first connection waits in the backlog while accepts fail, then is served.
  EXPECT_EQ(round_trip(port, get(std::string("/youtube-embed?v=") + kId)), page_response(kGoldenPage));
  // Stopping while a silent client holds the host does not wait for its timeout.
  const int silent = testing::connect_loopback(port);
  const auto before = std::chrono::steady_clock::now();
  (*host)->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1500));
  ::close(silent);
  host->reset();
  EXPECT_EQ(testing::connect_loopback(port), -1) << "the listener is closed";
}

TEST(EmbedHostHelpers, QueryParamAndResponses) {
  struct Case {
    const char* query;
    const char* name;
    std::optional<std::string_view> value;
  } cases[] = {
      {"v=abc", "v", "abc"},          {"a=1&v=abc&v=def", "v", "abc"}, {"v", "v", ""},
      {"v=", "v", ""},                {"v=a=b", "v", "a=b"},           {"v=a+b%20", "v", "a+b%20"},
      {"vv=1", "v", std::nullopt},    {"", "v", std::nullopt},         {"&&v=1", "v", "1"},
      {"V=1", "v", std::nullopt},     {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(query_param(c.query, c.name), c.value) << c.query << " / " << c.name;

  EXPECT_EQ(format_http_response(500, "text/plain", "x"),
            "HTTP/1.1 500 Error\r\nContent-Type: text/plain\r\nContent-Length: 1\r\nCache-Control: no-store\r\n"
            "Connection: close\r\n\r\nx");
  EXPECT_EQ(format_http_response(404, "text/plain; charset=utf-8", "é"),
            text_response(404, "Not Found", "é"));
}

// Start-up's step: a port that cannot be bound logs one line and leaves the origin empty,
// which the command then answers.
TEST(EmbedHostStartUp, FailureLogsOnceAndTheOriginIsEmpty) {
  testing::AppFixture fx("embed-startup");
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len);

  HostOptions options;
  options.port = ntohs(addr.sin_port);
  ::testing::internal::CaptureStderr();
  start_and_manage(fx.app, options);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ::close(taken);
  EXPECT_EQ(log, "[vexaro-desktop] youtube embed host failed: youtube embed bind: Address already in use (os error 98)\n");
  EXPECT_EQ(fx.app.state<YoutubeEmbedState>().origin, "");
  EXPECT_EQ(fx.app.try_state<YoutubeEmbedHost>(), nullptr);

  fw::CommandTable table;
  register_commands(table);
  auto responder = std::make_shared<testing::RecordingResponder>();
  fw::Invoke call{"main", "youtube_embed_origin", json::object(), responder};
  ASSERT_TRUE(fw::invoke_handler(fx.app, table, call));
  EXPECT_EQ(responder->wait(), "ok:\"\"");
}

TEST(EmbedHostStartUp, TheCommandAnswersTheOrigin) {
  testing::AppFixture fx("embed-origin");
  start_and_manage(fx.app);
  const std::string origin = fx.app.state<YoutubeEmbedState>().origin;
  ASSERT_EQ(origin.rfind("http://127.0.0.1:", 0), 0u) << origin;
  fw::CommandTable table;
  register_commands(table);
  auto responder = std::make_shared<testing::RecordingResponder>();
  fw::Invoke call{"main", "youtube_embed_origin", json::object(), responder};
  ASSERT_TRUE(fw::invoke_handler(fx.app, table, call));
  EXPECT_EQ(responder->wait(), "ok:" + json(origin).dump());
  EXPECT_EQ(round_trip(port_of(origin), get(std::string("/youtube-embed?v=") + kId)), page_response(kGoldenPage));
}

}  // namespace
}  // namespace vexaro::youtube_embed
