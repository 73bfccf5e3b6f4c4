/*
 * Serves HTTP on a listening socket with one accepting thread and a bounded set of workers. The
 * accepting thread polls the listener and the connections it watches, reads their heads without
 * blocking, and queues a head that ended. A worker takes it, runs the handler, writes the reply
 * and hands the socket back through `answered`, and the accepting thread then drains and closes
 * it. The mutex guards what the threads share, while the watched list belongs to the accepting
 * thread alone. A pipe wakes its poll when a worker is done or the server stops.
 */
#include "support/loopback_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vexaro::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kBodyChunk = 64 * 1024;
// What is read and dropped after an answer at most, before the connection is closed anyway.
constexpr std::size_t kMaxDrained = 64 * 1024;
constexpr int kAcceptBatch = 16;

bool is_passing_accept_error(int err) {
  // Nothing to accept after all, or the peer gave up first: not a failure of the listener.
  return err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED;
}

bool set_non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

int poll_timeout_ms(Clock::time_point now, Clock::time_point until) {
  if (until <= now) return 0;
  // Rounded up, so that poll does not return just short of the deadline and spin: 1.2 ms becomes
  // 2. The cap also keeps the value within an int.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<int>(std::min<long long>(ms, 60'000));
}

// Writes every byte of a non-blocking socket; false when the peer goes, the socket is shut
// down, or no byte is taken for `timeout`.
bool write_all(int fd, std::string_view bytes, std::chrono::milliseconds timeout) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an error here instead of a SIGPIPE, which by default
    // ends the process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      int ready;
      do {
        // The timeout starts afresh for each wait, so it bounds one stall and not the whole
        // answer.
        ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
      } while (ready < 0 && errno == EINTR);
      if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

void name_thread(std::thread& thread, const std::string& name) {
  // The system keeps 15 bytes of a thread's name.
  ::pthread_setname_np(thread.native_handle(), name.substr(0, 15).c_str());
}

// A connection that the accepting thread watches: reading its head, or draining after its
// answer.
struct Watched {
  UniqueFd fd;
  std::uint64_t serial = 0;  // accept order; the smallest is the oldest
  // While the head is read, the time to hand it on as timed out; while draining, the time to
  // close.
  Clock::time_point deadline;
  std::string bytes;
  // Set at the first line break, so that the deadline is shortened once.
  bool line_in = false;
  bool draining = false;
  std::size_t drained = 0;
  std::function<void()> on_closed;
};

struct Job {
  UniqueFd fd;
  Head head;
};

struct Answered {
  UniqueFd fd;
  std::function<void()> on_closed;
};

// Closes the socket before the callback runs, and empties on_closed so that it cannot run twice.
// The entry stays in the list without a descriptor until the caller removes it.
void close_watched(Watched& w) {
  w.fd.reset();
  if (w.on_closed) std::exchange(w.on_closed, nullptr)();
}

}  // namespace

// Gives the offset just past the first blank line, with or without carriage returns. In "GET /
// HTTP/1.1\r\n\r\n" the line break at 15 is followed by "\r\n", so the result is 18, the whole
// length.
std::optional<std::size_t> head_end(std::string_view bytes) {
  for (std::size_t at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1)) {
    if (at + 1 < bytes.size() && bytes[at + 1] == '\n') return at + 2;
    if (at + 2 < bytes.size() && bytes[at + 1] == '\r' && bytes[at + 2] == '\n') return at + 3;
  }
  return std::nullopt;
}

// On failure the result holds no descriptor and errno tells why. Port 0 lets the system choose
// one, which bound_port then reads back.
UniqueFd listen_on_loopback(std::uint16_t port, int backlog, bool reuse_address) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fd;
  if (reuse_address) {
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), backlog) != 0) {
    // Closing the socket may change errno, so the cause is kept across it.
    const int err = errno;
    fd.reset();
    errno = err;
  }
  return fd;
}

std::optional<std::uint16_t> bound_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return std::nullopt;
  return ntohs(addr.sin_port);
}

// The state both kinds of thread work on. options and handler are set before the accepting thread
// starts and do not change afterwards; stopping, queue, answering, answered and idle_workers are
// touched under the mutex.
struct LoopbackServer::Core {
  ServerOptions options;
  Handler handler;
  UniqueFd listener;
  UniqueFd wake_read;
  UniqueFd wake_write;

  std::mutex mutex;
  std::condition_variable work;
  bool stopping = false;
  std::deque<Job> queue;          // heads that ended, waiting for a worker
  std::set<int> answering;        // sockets that workers are answering on
  std::vector<Answered> answered; // back from the workers, to be drained
  std::size_t idle_workers = 0;
  std::vector<std::thread> workers;  // started by the accepting thread only
  std::thread acceptor;
  std::once_flag stopped;

  // Connections held outside the accepting thread's own list. Under the mutex.
  std::size_t held_elsewhere() const { return queue.size() + answering.size() + answered.size(); }

  void wake() {
    // The pipe does not block. If it is full the write fails, which does no harm: the bytes
    // already in it will wake the poll.
    const char byte = 1;
    (void)!::write(wake_write.get(), &byte, 1);
  }

  // ---- the accepting thread

  void accept_loop() {
    std::vector<Watched> watched;
    std::uint64_t next_serial = 0;
    // Until this time the listener is left alone, so that a lasting accept error does not make the
    // loop spin.
    Clock::time_point accept_rested = Clock::now();
    std::vector<pollfd> fds;
    for (;;) {
      std::vector<Answered> back;
      std::size_t elsewhere;
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        back.swap(answered);
        // Counted after the swap, since the connections just taken back are about to count as
        // watched.
        elsewhere = held_elsewhere();
      }
      auto now = Clock::now();
      for (auto& a : back) {
        Watched w;
        w.fd = std::move(a.fd);
        // A new serial makes a draining connection younger than those already watched, so they are
        // pushed out before it.
        w.serial = next_serial++;
        w.draining = true;
        w.deadline = now + options.drain_time;
        w.on_closed = std::move(a.on_closed);
        watched.push_back(std::move(w));
      }
      for (auto& w : watched) {
        if (now < w.deadline) continue;
        if (w.draining)
          close_watched(w);
        else
          dispatch(w, HeadEnd::TimedOut);
      }
      std::erase_if(watched, [](const Watched& w) { return w.fd.get() < 0; });

      const bool resting = now < accept_rested;
      // At the cap, a new connection can still come in by pushing out a watched one. With a cap of
      // 2 and both sockets at workers there is none to push out, so the listener is not polled.
      const bool room = watched.size() + elsewhere < options.max_connections || !watched.empty();
      const bool accepting = !resting && room;
      Clock::time_point wake_at = now + std::chrono::seconds(60);
      for (const auto& w : watched) wake_at = std::min(wake_at, w.deadline);
      if (resting) wake_at = std::min(wake_at, accept_rested);

      fds.clear();
      fds.push_back(pollfd{wake_read.get(), POLLIN, 0});
      // poll skips a negative descriptor, so the slot stays and watched[i] is found at fds[i + 2].
      // The list must therefore not change between here and the loop that reads the results.
      fds.push_back(pollfd{accepting ? listener.get() : -1, POLLIN, 0});
      for (const auto& w : watched) fds.push_back(pollfd{w.fd.get(), POLLIN, 0});
      const int ready = ::poll(fds.data(), fds.size(), poll_timeout_ms(now, wake_at));
      if (ready < 0) {
        if (errno == EINTR) continue;
        if (options.on_accept_error) options.on_accept_error(errno);
        accept_rested = Clock::now() + options.accept_retry_delay;
        continue;
      }
      now = Clock::now();
      if (fds[0].revents != 0) {
        char sink[64];
        // Emptied completely, or the next poll would return at once.
        while (::read(wake_read.get(), sink, sizeof sink) > 0) {
        }
      }
      for (std::size_t i = 0; i < watched.size(); ++i) {
        if (fds[i + 2].revents == 0) continue;
        if (watched[i].draining)
          drain(watched[i]);
        else
          read_head(watched[i], now);
      }
      std::erase_if(watched, [](const Watched& w) { return w.fd.get() < 0; });
      // Comes last because it adds and removes entries, which would break the match with fds.
      if (accepting && fds[1].revents != 0) accept_ready(watched, next_serial, accept_rested, now);
    }
    for (auto& w : watched) close_watched(w);
  }

  void accept_ready(std::vector<Watched>& watched, std::uint64_t& next_serial, Clock::time_point& accept_rested,
                    Clock::time_point now) {
    // A few at a time, so that a burst of new connections cannot push out one that has
    // just been accepted before its head, on its way, is read.
    for (int batch = 0; batch < kAcceptBatch; ++batch) {
      // Asked anew for each connection, since workers move theirs on meanwhile.
      std::size_t elsewhere;
      {
        std::lock_guard lock(mutex);
        elsewhere = held_elsewhere();
      }
      const bool full = watched.size() + elsewhere >= options.max_connections;
      if (full && watched.empty()) return;  // the rest waits in the backlog
      // Accepting comes before making room, so an accept that fails costs no watched connection.
      const int fd = options.accept(listener.get());
      if (fd < 0) {
        const int err = errno;
        if (err == EINTR || err == ECONNABORTED) continue;
        if (!is_passing_accept_error(err)) {
          if (options.on_accept_error) options.on_accept_error(err);
          accept_rested = now + options.accept_retry_delay;
        }
        return;
      }
      if (full) {
        // Make room: the oldest connection still reading its head (or draining) goes.
        auto oldest = std::min_element(watched.begin(), watched.end(),
                                       [](const Watched& a, const Watched& b) { return a.serial < b.serial; });
        close_watched(*oldest);
        watched.erase(oldest);
      }
      Watched w;
      w.fd = UniqueFd(fd);
      // options.accept may be the caller's own, and a blocking socket would hold up the whole loop
      // in recv.
      if (!set_non_blocking(fd)) continue;
      w.serial = next_serial++;
      w.deadline = now + options.head_deadline;
      watched.push_back(std::move(w));
      // A client sends its head right after connecting: read what is there already.
      read_head(watched.back(), now);
      // The head may have ended or the connection failed within read_head; either leaves an entry
      // without a descriptor.
      if (watched.back().fd.get() < 0) watched.pop_back();
    }
  }

  void read_head(Watched& w, Clock::time_point now) {
    char buffer[kReadChunk];
    for (;;) {
      // Reads are limited to this room, so bytes never grows past the maximum and the subtraction
      // cannot wrap.
      const std::size_t room = options.max_head_bytes - w.bytes.size();
      if (room == 0) return dispatch(w, HeadEnd::Full);
      const ssize_t n = ::recv(w.fd.get(), buffer, std::min(room, sizeof buffer), 0);
      if (n > 0) {
        // The blank line may be split between two reads. Its longest form is three bytes, so two
        // old ones suffice: after "\r\n\r", a lone "\n" completes the "\n\r\n" that head_end looks
        // for.
        const std::size_t scan_from = w.bytes.size() >= 2 ? w.bytes.size() - 2 : 0;
        w.bytes.append(buffer, static_cast<std::size_t>(n));
        if (!w.line_in && w.bytes.find('\n') != std::string::npos) {
          w.line_in = true;
          // The earlier time wins, so a late first line cannot extend the head's deadline.
          w.deadline = std::min(w.deadline, now + options.after_request_line);
        }
        if (head_end(std::string_view(w.bytes).substr(scan_from))) return dispatch(w, HeadEnd::Complete);
        continue;
      }
      // The peer may have closed just its sending side and still wait for an answer, so the head
      // goes to a worker.
      if (n == 0) return dispatch(w, HeadEnd::PeerClosed);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      w.fd.reset();  // the connection failed: no answer
      return;
    }
  }

  // Closing a TCP socket with unread input can send a reset, which may destroy the answer before
  // the client has read it. So input is dropped until the peer closes, the connection fails, the
  // amount reaches kMaxDrained or the deadline passes.
  void drain(Watched& w) {
    char buffer[kReadChunk];
    for (;;) {
      const ssize_t n = ::recv(w.fd.get(), buffer, sizeof buffer, 0);
      if (n > 0) {
        w.drained += static_cast<std::size_t>(n);
        if (w.drained < kMaxDrained) continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      return close_watched(w);
    }
  }

  // Hands a head that ended to a worker; the connection leaves the watched list.
  void dispatch(Watched& w, HeadEnd end) {
    // Moving the descriptor out marks the entry for removal by the caller.
    Job job{std::move(w.fd), Head{std::move(w.bytes), end}};
    std::lock_guard lock(mutex);
    queue.push_back(std::move(job));
    // A woken worker counts as idle until it takes its head, and that head is still queued, so the
    // two numbers compare fairly. With one idle worker and two heads queued, another thread is
    // started.
    if (queue.size() > idle_workers && workers.size() < options.max_workers) {
      try {
        workers.emplace_back([this] { work_loop(); });
        name_thread(workers.back(), options.thread_name);
      } catch (const std::system_error&) {
        // No thread now: the head waits for a worker that exists, or goes unanswered.
        if (workers.empty()) queue.clear();
      }
    }
    work.notify_one();
  }

  // ---- the workers

  void work_loop() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex);
        ++idle_workers;
        work.wait(lock, [this] { return stopping || !queue.empty(); });
        --idle_workers;
        // Stopping goes before queued work; the heads left over are dropped by stop().
        if (stopping) return;
        job = std::move(queue.front());
        queue.pop_front();
        // Entered under the same lock that took the head off the queue, so neither the connection
        // count nor stop() can miss the socket in between.
        answering.insert(job.fd.get());
      }
      std::optional<Reply> reply;
      try {
        // Runs without the lock, so a slow handler holds up neither the accepting thread nor the
        // other workers.
        reply = handler(job.head);
        if (reply) write_reply(job.fd.get(), *reply);
      } catch (const std::exception&) {
        reply.reset();  // a failed answer closes the connection
      }
      std::function<void()> on_closed;
      {
        std::lock_guard lock(mutex);
        // Removed before the descriptor is closed or handed on; otherwise stop() could shut down a
        // number the system has given to another socket.
        answering.erase(job.fd.get());
        if (reply && !stopping) {
          answered.push_back(Answered{std::move(job.fd), std::move(reply->on_closed)});
        } else {
          // Kept for after the lock is released, so that the callback cannot block the other
          // threads or deadlock on the mutex.
          if (reply) on_closed = std::move(reply->on_closed);
          job.fd.reset();
        }
      }
      // The accepting thread may be waiting for room under the cap.
      wake();
      if (on_closed) on_closed();
    }
  }

  // Sends the bytes, then pieces from body until it gives nothing or 0. A failed write ends the
  // answer early without an error. Shutting the sending side tells the client that the answer is
  // over, while input can still be drained.
  void write_reply(int fd, Reply& reply) {
    bool written = write_all(fd, reply.bytes, options.send_timeout);
    if (written && reply.body) {
      std::vector<char> buffer(kBodyChunk);
      for (;;) {
        const auto n = reply.body(buffer.data(), buffer.size());
        if (!n || *n == 0) break;
        if (!write_all(fd, std::string_view(buffer.data(), std::min(*n, buffer.size())), options.send_timeout)) break;
      }
    }
    ::shutdown(fd, SHUT_WR);
  }

  void stop() {
    {
      // A worker checks stopping under this lock before it enters a socket in answering, so none
      // can be added after the loop below.
      std::lock_guard lock(mutex);
      stopping = true;
      // A reply being written ends at its next write.
      for (const int fd : answering) ::shutdown(fd, SHUT_RDWR);
    }
    work.notify_all();
    wake();
    // The accepting thread is joined first because it starts the workers; after that the list can
    // be walked without the lock. As both kinds of thread are joined, stop() must not be called
    // from a handler or an on_closed callback that runs on them, and it waits for running handlers
    // to return.
    if (acceptor.joinable()) acceptor.join();
    for (auto& worker : workers) worker.join();
    workers.clear();
    std::vector<Answered> left;
    {
      std::lock_guard lock(mutex);
      queue.clear();
      left.swap(answered);
    }
    // Replies that were written but not taken back for draining are closed here, so their
    // callbacks still run.
    for (auto& a : left) {
      a.fd.reset();
      if (a.on_closed) a.on_closed();
    }
    listener.reset();
  }
};

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::start(UniqueFd listener, Handler handler, ServerOptions options) {
  auto core = std::make_shared<Core>();
  // A connection can vanish between poll and accept, and a blocking accept would then wait for the
  // next one.
  if (!set_non_blocking(listener.get())) return make_error(std::strerror(errno));
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return make_error(std::strerror(errno));
  core->wake_read = UniqueFd(wake[0]);
  core->wake_write = UniqueFd(wake[1]);
  core->listener = std::move(listener);
  core->handler = std::move(handler);
  if (!options.accept)
    options.accept = [](int fd) { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); };
  // With a cap of 0 no connection could be accepted, and with 0 workers no head would be answered.
  options.max_connections = std::max<std::size_t>(options.max_connections, 1);
  options.max_workers = std::max<std::size_t>(options.max_workers, 1);
  core->options = std::move(options);
  try {
    // The thread uses the core without owning it, which holds because the destructor stops and
    // joins it before core_ goes.
    core->acceptor = std::thread([raw = core.get()] { raw->accept_loop(); });
  } catch (const std::system_error& e) {
    return make_error(e.what());
  }
  name_thread(core->acceptor, core->options.thread_name);
  return std::unique_ptr<LoopbackServer>(new LoopbackServer(std::move(core)));
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::stop() {
  // A second caller waits until the first has finished, so the destructor may follow an explicit
  // stop().
  std::call_once(core_->stopped, [this] { core_->stop(); });
}

}  // namespace vexaro::http
