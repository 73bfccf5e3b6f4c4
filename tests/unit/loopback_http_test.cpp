// The loopback HTTP core over real sockets on 127.0.0.1: where a head ends and how reading
// it ends (size bound, deadlines, a sender that stops), the connection cap and the oldest
// slow connection making room, the bound on answering threads, the answer reaching a
// client whose body was never read, and a stop that ends blocked replies and joins every
// thread.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "fakes/loopback_client.h"
#include "support/loopback_http.h"

namespace vexaro::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* end_name(HeadEnd end) {
  switch (end) {
    case HeadEnd::Complete: return "complete";
    case HeadEnd::PeerClosed: return "peer-closed";
    case HeadEnd::Full: return "full";
    case HeadEnd::TimedOut: return "timed-out";
  }
  return "?";
}

std::string reply_text(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The head as the handler saw it, sent back as the body: "<how it ended> <its bytes>".
Reply echo(const Head& head) { return Reply{reply_text(std::string(end_name(head.end)) + " " + head.bytes)}; }

struct Running {
  std::unique_ptr<LoopbackServer> server;
  std::uint16_t port = 0;
};

Running start(Handler handler, ServerOptions options) {
  UniqueFd listener = listen_on_loopback(0, 64);
  EXPECT_GE(listener.get(), 0);
  Running r;
  r.port = bound_port(listener.get()).value_or(0);
  auto server = LoopbackServer::start(std::move(listener), std::move(handler), std::move(options));
  EXPECT_TRUE(server) << server.error();
  if (server) r.server = std::move(*server);
  return r;
}

// What the server sent on `fd` until it closed; the socket is closed afterwards.
std::string read_to_end(int fd) {
  const auto reply = testing::receive_until_closed(fd);
  ::close(fd);
  return reply.reset ? "<reset>" : reply.bytes;
}

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(HeadEnd, AnEmptyLineAfterALineFeedEndsTheHead) {
  const struct {
    const char* bytes;
    std::optional<std::size_t> end;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 27},
      {"GET / HTTP/1.1\nHost: x\n\n", 24},
      {"GET / HTTP/1.1\r\nHost: x\n\r\nbody", 26},
      {"GET / HTTP/1.1\r\n\r\n\r\n", 18},
      {"\r\n\r\n", 4},
      {"\n\n", 2},
      {"GET / HTTP/1.1\r\nHost: x\r\n", std::nullopt},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r", std::nullopt},
      {"GET / HTTP/1.1\r\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(head_end(c.bytes), c.end) << c.bytes;
}

// How reading a head ends, case by case: what the client sends, whether it then closes
// its side, and what the handler is given.
TEST(LoopbackServer, ReadingAHeadEnds) {
  ServerOptions options;
  options.max_head_bytes = 64;
  options.head_deadline = 700ms;
  options.after_request_line = 300ms;
  auto s = start(echo, options);
  const std::string long_line(100, 'a');
  const struct {
    const char* name;
    std::string sent;
    bool close_sending_side;
    std::string seen;
  } cases[] = {
      {"an empty line", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", false, "complete GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"line feeds alone", "GET / HTTP/1.1\nHost: x\n\n", false, "complete GET / HTTP/1.1\nHost: x\n\n"},
      {"the sender stops", "GET /a", true, "peer-closed GET /a"},
      {"nothing, then the sender stops", "", true, "peer-closed "},
      {"the size bound", long_line, false, "full " + long_line.substr(0, 64)},
      {"nothing within the deadline", "", false, "timed-out "},
      {"a request line cut short", "GET / HT", false, "timed-out GET / HT"},
      {"header lines that never end", "GET / HTTP/1.1\r\nHost: x\r\n", false, "timed-out GET / HTTP/1.1\r\nHost: x\r\n"},
  };
  for (const auto& c : cases) {
    const int fd = testing::connect_loopback(s.port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(testing::send_all(fd, c.sent));
    if (c.close_sending_side) ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(read_to_end(fd), reply_text(c.seen)) << c.name;
  }
}

// Once the request line is in, the rest of the head has `after_request_line`, well short
// of the overall deadline.
TEST(LoopbackServer, TheRestOfAHeadHasLessTimeThanTheWhole) {
  ServerOptions options;
  options.head_deadline = 20s;
  options.after_request_line = 200ms;
  auto s = start(echo, options);
  const int fd = testing::connect_loopback(s.port);
  const auto sent = Clock::now();
  ASSERT_TRUE(testing::send_all(fd, "GET / HTTP/1.1\r\n"));
  EXPECT_EQ(read_to_end(fd), reply_text("timed-out GET / HTTP/1.1\r\n"));
  EXPECT_LT(Clock::now() - sent, 10s);
}

// A gate that holds handlers until it opens, and counts how many wait at once.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int inside = 0;
  int most_inside = 0;
  int entered = 0;

  Reply pass(const Head& head) {
    std::unique_lock lock(mutex);
    ++entered;
    most_inside = std::max(most_inside, ++inside);
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
    --inside;
    return echo(head);
  }
  void wait_entered(int n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return entered >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

// Answers use at most `max_workers` threads; heads that end meanwhile wait for one and are
// answered all the same.
TEST(LoopbackServer, AnswersUseAtMostTheirWorkers) {
  Gate gate;
  ServerOptions options;
  options.max_workers = 2;
  auto s = start([&gate](const Head& head) { return gate.pass(head); }, options);
  std::vector<int> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(testing::connect_loopback(s.port));
    ASSERT_TRUE(testing::send_all(clients.back(), "GET /" + std::to_string(i) + " HTTP/1.1\r\n\r\n"));
  }
  gate.wait_entered(2);
  gate.release();
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(read_to_end(clients[i]), reply_text("complete GET /" + std::to_string(i) + " HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(gate.most_inside, 2);
}

// At the cap, a new connection closes the oldest one still sending its head; when every
// held connection is being answered, the new one waits in the backlog until one is done.
TEST(LoopbackServer, TheConnectionCap) {
  Gate gate;
  ServerOptions options;
  options.max_connections = 3;
  options.max_workers = 3;
  options.head_deadline = 30s;
  options.after_request_line = 30s;
  auto s = start(
      [&gate](const Head& head) {
        if (head.bytes.starts_with("GET /hold")) return gate.pass(head);
        return echo(head);
      },
      options);

  // Three clients that never finish their heads fill the cap; a fourth pushes the oldest out.
  std::vector<int> slow;
  for (int i = 0; i < 3; ++i) {
    slow.push_back(testing::connect_loopback(s.port));
    ASSERT_TRUE(testing::send_all(slow.back(), "GET /slow"));
  }
  const int fourth = testing::connect_loopback(s.port);
  ASSERT_TRUE(testing::send_all(fourth, "GET /now HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(read_to_end(fourth), reply_text("complete GET /now HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(read_to_end(slow[0]), "") << "the oldest slow client was closed without an answer";
  for (std::size_t i = 1; i < slow.size(); ++i) {
    ::shutdown(slow[i], SHUT_WR);
    EXPECT_EQ(read_to_end(slow[i]), reply_text("peer-closed GET /slow")) << i;
  }

  // Three answers in progress hold the cap: the next connection is not taken until one ends.
  std::vector<int> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(testing::connect_loopback(s.port));
    ASSERT_TRUE(testing::send_all(held.back(), "GET /hold HTTP/1.1\r\n\r\n"));
  }
  gate.wait_entered(3);
  const int waiting = testing::connect_loopback(s.port);
  ASSERT_GE(waiting, 0) << "the system completes the connection in the backlog";
  ASSERT_TRUE(testing::send_all(waiting, "GET /after HTTP/1.1\r\n\r\n"));
  gate.release();
  for (int fd : held) EXPECT_EQ(read_to_end(fd), reply_text("complete GET /hold HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(read_to_end(waiting), reply_text("complete GET /after HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(gate.entered, 3);
}

// A client still sending a body when its answer comes gets the whole answer, not a reset.
TEST(LoopbackServer, TheAnswerArrivesWhileTheClientStillSends) {
  auto s = start([](const Head&) { return Reply{reply_text("early")}; }, {});
  const int fd = testing::connect_loopback(s.port);
  ASSERT_TRUE(testing::send_all(fd, "POST / HTTP/1.1\r\nContent-Length: 32768\r\n\r\n"));
  ASSERT_TRUE(testing::send_all(fd, std::string(32768, 'b')));
  EXPECT_EQ(read_to_end(fd), reply_text("early"));
}

// stop() returns promptly while a reply is blocked on a client that reads nothing and
// another client is silent; the blocked reply's on_closed runs, the listener is closed and
// every thread of the server has been joined.
TEST(LoopbackServer, StopEndsRepliesAndJoinsEveryThread) {
  // A sanitizer may start a thread of its own at the process's first thread creation; one
  // thread made and joined first keeps that out of the count.
  std::thread([] {}).join();
  const std::size_t threads_before = thread_count();
  std::promise<void> closed;
  std::promise<void> writing;
  ServerOptions options;
  options.send_timeout = 60s;
  options.max_workers = 4;
  auto s = start(
      [&](const Head&) {
        Reply reply{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"};
        reply.body = [&, told = false](char* buffer, std::size_t capacity) mutable -> std::optional<std::size_t> {
          if (!told) writing.set_value();
          told = true;
          std::fill(buffer, buffer + capacity, 'x');
          return capacity;  // an endless body
        };
        reply.on_closed = [&closed] { closed.set_value(); };
        return std::optional<Reply>(std::move(reply));
      },
      options);
  const int reader = testing::connect_loopback(s.port);
  ASSERT_TRUE(testing::send_all(reader, "GET / HTTP/1.1\r\n\r\n"));
  writing.get_future().wait();
  const int silent = testing::connect_loopback(s.port);
  ASSERT_GE(silent, 0);
  EXPECT_GT(thread_count(), threads_before);

  const auto before = Clock::now();
  s.server->stop();
  EXPECT_LT(Clock::now() - before, 5s);
  EXPECT_EQ(closed.get_future().wait_for(0s), std::future_status::ready);
  EXPECT_EQ(thread_count(), threads_before);
  EXPECT_EQ(testing::connect_loopback(s.port), -1) << "the listener is closed";
  EXPECT_EQ(read_to_end(silent), "");
  ::close(reader);
  s.server->stop();  // a second stop does nothing
}

// Failed accepts are reported and outlasted; the connection behind them is served.
TEST(LoopbackServer, FailedAcceptsAreReportedAndOutlasted) {
  std::atomic<int> failures{2};
  std::atomic<int> reported{0};
  ServerOptions options;
  options.accept_retry_delay = 20ms;
  options.accept = [&failures](int listener) {
    if (failures.fetch_sub(1) > 0) {
      errno = EMFILE;
      return -1;
    }
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  };
  options.on_accept_error = [&reported](int err) {
    if (err == EMFILE) ++reported;
  };
  auto s = start(echo, options);
  const auto reply = testing::exchange(s.port, "GET / HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->bytes, reply_text("complete GET / HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(reported.load(), 2);
}

}  // namespace
}  // namespace vexaro::http
