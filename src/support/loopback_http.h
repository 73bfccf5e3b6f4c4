#pragma once
// The one small HTTP/1.1 server core behind the program's loopback listeners (the preview
// media origin, the video-embed host, the sign-in redirect listener). Each of them fixes
// its own answers byte for byte; the core owns what they share: the accept loop, reading
// a request head with a size bound and a deadline, a cap on the connections held, the
// send loop, and threads that stop and are joined.
//
// One thread accepts and reads every request head side by side without blocking, so a
// client that sends its head slowly, or nothing at all, holds no thread; it is closed when
// its deadline passes, or pushed out by a newer connection when the cap is reached. Only a
// head that has ended goes to a worker (at most `max_workers` of them), which calls the
// handler and writes its reply. Once the reply is out, the accepting thread reads and
// drops what the client still sends for a moment, so that closing does not reset a
// connection whose answer has not been read yet.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/result.h"
#include "support/unique_fd.h"

namespace vexaro::http {

// How reading a request head ended.
enum class HeadEnd {
  Complete,    // an empty line ended it
  PeerClosed,  // the client closed its sending side first
  Full,        // the size bound was reached first
  TimedOut,    // the deadline passed first
};

struct Head {
  // What was read, at most the size bound; it may run past the head's empty line.
  std::string bytes;
  HeadEnd end = HeadEnd::Complete;
};

// The offset just past the empty line that ends a head (a line feed followed by an empty
// line, each line feed optionally preceded by a carriage return); none while there is none.
std::optional<std::size_t> head_end(std::string_view bytes);

// Writes more of a reply's body into `buffer` (at most `capacity` bytes): the number of
// bytes written, 0 at the end of the body, none to stop (the connection is then closed).
using BodyWriter = std::function<std::optional<std::size_t>(char* buffer, std::size_t capacity)>;

struct Reply {
  Reply() = default;
  explicit Reply(std::string bytes) : bytes(std::move(bytes)) {}

  std::string bytes;  // status line, header lines and any body held in memory
  BodyWriter body;    // when set: the rest of the body, written after `bytes` in chunks
  // Called once the connection has been closed, after the reply was written (or failed)
  // and what the client still sent was read; also when the server stops first.
  std::function<void()> on_closed;
};

// Answers one request head on a worker; none closes the connection without an answer.
using Handler = std::function<std::optional<Reply>(const Head&)>;

struct ServerOptions {
  std::string thread_name = "loopback-http";  // for every thread of the server
  std::size_t max_head_bytes = 8 * 1024;
  // From the connection's accept to the end of its head.
  std::chrono::milliseconds head_deadline{5000};
  // Once the request line is in (its line feed), the rest of the head has at most this long.
  std::chrono::milliseconds after_request_line{5000};
  // Connections held at once, reading, answered or draining. When a new one comes and the
  // cap is reached, the oldest connection that is still reading its head (or draining) is
  // closed for it; when none is, the new one waits in the listener's backlog.
  std::size_t max_connections = 64;
  // Threads that answer; a head that ends while all are busy waits for one.
  std::size_t max_workers = 4;
  // A write that makes no progress for this long ends the reply.
  std::chrono::milliseconds send_timeout{2000};
  // How long what the client sends after its answer is read and dropped before closing.
  std::chrono::milliseconds drain_time{500};
  // After a failed accept (other than a passing one: the peer gave up, nothing waited),
  // the listener rests this long so that a lasting failure (no descriptors left) does
  // not spin.
  std::chrono::milliseconds accept_retry_delay{100};
  // Accepts one connection from the listener; ::accept4 by default (tests make it fail).
  std::function<int(int listener)> accept;
  // Told the system's error number of every failed accept that is not a passing one.
  std::function<void(int error)> on_accept_error;
};

// A TCP socket listening on 127.0.0.1:port (0: the system chooses), close-on-exec. An
// invalid descriptor with errno set when it cannot be made.
UniqueFd listen_on_loopback(std::uint16_t port, int backlog, bool reuse_address = false);
// The port a socket is bound to; none (errno set) when it cannot be read.
std::optional<std::uint16_t> bound_port(int fd);

class LoopbackServer {
 public:
  // Serves `listener` (a listening socket, which the server owns and closes) until stop().
  // Fails with the system's description when the listener cannot be made non-blocking or
  // the thread cannot start.
  static Result<std::unique_ptr<LoopbackServer>> start(UniqueFd listener, Handler handler, ServerOptions options);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Stops accepting, closes every connection (a reply being written ends), joins every
  // thread and closes the listener. Returns promptly; safe to call more than once.
  void stop();

  struct Core;

 private:
  explicit LoopbackServer(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

}  // namespace vexaro::http
