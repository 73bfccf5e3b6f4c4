/*
 * Makes the first launch the primary and lets later launches pass it their arguments and working
 * directory over a Unix socket in a private directory. SingleInstance::acquire holds a file lock
 * while it probes the socket: if a primary answers, the message is forwarded and the result holds
 * null, otherwise this process binds the socket and gets a SingleInstance. start() then runs
 * serve() on a thread, and stop() wakes it through an eventfd and joins it. The socket file is
 * removed by release(), stop() or the signal function, each checking device and inode first.
 */
#include "framework/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

#include "framework/json.h"
#include "support/json_reader.h"
#include "support/log.h"
#include "support/unicode.h"
#include "support/unique_fd.h"

namespace vexaro::fw {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kSocketName = "instance.sock";
constexpr const char* kLockName = "instance.lock";
// hand_over compares the whole reply with this text, so both sides must change together.
constexpr const char* kAck = "ok\n";
// How long a later launch waits for the launch lock, and for the primary to take its message.
constexpr std::chrono::seconds kLockWait{5};
constexpr std::chrono::seconds kForwardWait{5};
constexpr std::size_t kMaxPeers = 32;
constexpr std::size_t kMessageMaxDepth = 3;
constexpr std::size_t kReadChunk = 64 * 1024;

std::string errno_text(int err) { return std::strerror(err); }

// ---- the signal-handler copy of the primary's socket identity ----

struct SignalSlot {
  // A fixed array, because a signal handler must not allocate or read a std::string that may be
  // changing. It has the size of sun_path, so a path that socket_address accepted fits with its
  // terminator.
  char path[sizeof(sockaddr_un{}.sun_path)];
  dev_t dev;
  ino_t ino;
};
SignalSlot g_signal_slot;
std::atomic<const SingleInstance*> g_signal_owner{nullptr};
std::atomic<bool> g_signal_armed{false};
// An atomic that used a lock inside could deadlock when the signal interrupts the thread holding
// it.
static_assert(std::atomic<const SingleInstance*>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// The first primary of the process claims the slot; a second one (tests) goes without.
void arm_signal_slot(const SingleInstance* owner, const fs::path& socket, dev_t dev, ino_t ino) {
  const SingleInstance* expected = nullptr;
  if (!g_signal_owner.compare_exchange_strong(expected, owner)) return;
  const std::string& p = socket.native();
  const std::size_t n = std::min(p.size(), sizeof(g_signal_slot.path) - 1);
  std::memcpy(g_signal_slot.path, p.data(), n);
  g_signal_slot.path[n] = '\0';
  g_signal_slot.dev = dev;
  g_signal_slot.ino = ino;
  // Set last, with release order: a handler that sees true through its acquire load also sees the
  // complete path, device and inode.
  g_signal_armed.store(true, std::memory_order_release);
}

void disarm_signal_slot(const SingleInstance* owner) {
  // An instance that never won the slot must not clear another's. Disarming comes before giving up
  // ownership, so the next owner never fills the slot while it is still armed.
  if (g_signal_owner.load() != owner) return;
  g_signal_armed.store(false, std::memory_order_release);
  g_signal_owner.store(nullptr);
}

// Unlinks `path` only while it is still the socket file we created.
void unlink_if_same(const char* path, dev_t dev, ino_t ino) {
  struct stat st;
  // The device and inode pair protects a socket that a newer primary has since bound at the same
  // path. lstat looks at the entry itself, so a symbolic link put there does not match through its
  // target.
  if (::lstat(path, &st) == 0 && st.st_dev == dev && st.st_ino == ino) ::unlink(path);
}

// ---- the private directory ----

Result<void> check_app_id(const std::string& id) {
  // The identifier becomes one path component: ".." or "a/b" would lead to another directory, and
  // a zero byte would cut the name short in the system calls.
  if (id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos ||
      id.find('\0') != std::string::npos)
    return make_error("the application identifier \"" + id + "\" cannot name a directory");
  return ok();
}

// $XDG_RUNTIME_DIR/<id> when that variable names a directory of ours, else /tmp/<id>-<uid>.
fs::path default_directory(const std::string& app_id) {
  if (auto runtime = runtime_dir()) {
    struct stat st;
    if (::stat(runtime->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
      return *runtime / app_id;
  }
  // /tmp is shared between users, so the uid keeps their directories apart: "demo" for uid 1000
  // becomes /tmp/demo-1000.
  return fs::path("/tmp") / (app_id + "-" + std::to_string(::geteuid()));
}

// Creates `dir` (mode 0700) when missing, then insists that it is a real directory,
// owned by us, that nobody else can enter.
Result<void> ensure_private_directory(const fs::path& dir) {
  bool created = false;
  // EEXIST is no failure here; an existing entry goes through the same checks as a new one.
  if (::mkdir(dir.c_str(), 0700) == 0) {
    created = true;
  } else if (errno != EEXIST) {
    return make_error("cannot create " + dir.string() + ": " + errno_text(errno));
  }
  auto refuse = [&](const std::string& why) {
    return make_error("refusing " + dir.string() + ": " + why +
                      " (it must be a directory owned by this user with mode 0700)");
  };
  struct stat st;
  // lstat rather than stat, since stat would follow a symbolic link and the link test below could
  // never be true.
  if (::lstat(dir.c_str(), &st) != 0) return make_error("cannot inspect " + dir.string() + ": " + errno_text(errno));
  if (S_ISLNK(st.st_mode)) return refuse("it is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return refuse("it is not a directory");
  if (st.st_uid != ::geteuid())
    return refuse("it is owned by uid " + std::to_string(st.st_uid) + ", not by uid " + std::to_string(::geteuid()));
  // With a file-creation mask of 0200, for instance, mkdir leaves 0500 and this restores 0700.
  // Only a directory made by this call is corrected; an existing one with another mode is refused.
  // The second lstat refreshes `st` for the final test.
  if (created && (st.st_mode & 0777) != 0700) {
    // The file-creation mask may have taken bits we need.
    if (::chmod(dir.c_str(), 0700) != 0 || ::lstat(dir.c_str(), &st) != 0)
      return make_error("cannot set the mode of " + dir.string() + ": " + errno_text(errno));
  }
  if ((st.st_mode & 0777) != 0700) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 0777));
    return refuse(std::string("its mode is ") + mode);
  }
  return ok();
}

// Serialises launches with flock on a file in the private directory. The lock belongs to the open
// descriptor, so it lasts as long as the returned UniqueFd and the kernel drops it if the process
// dies. The file itself carries no data and stays in place.
Result<UniqueFd> lock_launches(const fs::path& dir) {
  const fs::path path = dir / kLockName;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return make_error("cannot open " + path.string() + ": " + errno_text(errno));
  const auto deadline = Clock::now() + kLockWait;
  // A blocking flock could not honour the deadline, so the lock is tried without waiting, about
  // every 10 ms.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return make_error("cannot lock " + path.string() + ": " + errno_text(errno));
    if (Clock::now() >= deadline)
      return make_error("another launch has held " + path.string() + " for more than " +
                        std::to_string(kLockWait.count()) + " s");
    ::usleep(10'000);
  }
  return fd;
}

// ---- socket helpers ----

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Equality is refused too, because the terminator needs a byte: where sun_path has 108 bytes,
  // the longest path accepted is 107.
  if (path.native().size() >= sizeof(addr.sun_path))
    return make_error("the socket path " + path.string() + " is too long for a Unix socket");
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

// Waits until `fd` is ready for `events` (or in error); false when the deadline passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Rounded up, so 0.3 ms left becomes a wait of 1 ms; rounding down would give 0 and report a
    // timeout before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return true;  // let the next call report the error
  }
}

// Sends one message line over a connected socket and waits for the primary's answer.
Result<void> hand_over(int fd, const std::string& line, Clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < line.size()) {
    // send may take only part of the line, hence the offset. MSG_NOSIGNAL turns a vanished primary
    // into an EPIPE error instead of a SIGPIPE that would end this process.
    const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_ready(fd, POLLOUT, deadline)) return make_error("the running instance did not take the launch in time");
    } else {
      return make_error("cannot send the launch to the running instance: " + errno_text(errno));
    }
  }
  const std::string_view ack = kAck;
  std::string reply;
  // The answer may arrive in pieces. If the primary closes early, as it does after a malformed
  // message, the loop ends with a short reply and the comparison below reports the refusal.
  while (reply.size() < ack.size()) {
    if (!wait_ready(fd, POLLIN, deadline)) return make_error("the running instance did not answer in time");
    char buf[8];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return make_error("no answer from the running instance: " + errno_text(errno));
    }
    reply.append(buf, static_cast<std::size_t>(n));
  }
  if (reply != ack) return make_error("the running instance did not accept the launch");
  return ok();
}

// ---- message format ----

json encode_text(const std::string& bytes) {
  // Arguments and paths may be arbitrary bytes, which a JSON string cannot hold. Valid UTF-8 stays
  // a string; otherwise each byte becomes a number, so the bytes 61 FF (hex) are sent as [97,255].
  // The unsigned loop variable keeps FF at 255 rather than -1.
  if (is_valid_utf8(bytes)) return json(bytes);
  json out = json::array();
  for (unsigned char c : bytes) out.push_back(static_cast<int>(c));
  return out;
}

Result<std::string> decode_text(const json& v, const char* what) {
  if (v.is_string()) return v.get<std::string>();
  if (!v.is_array()) return make_error(std::string(what) + " is neither a string nor a list of bytes");
  std::string out;
  out.reserve(v.size());
  for (const auto& b : v) {
    if (!b.is_number_integer()) return make_error(std::string(what) + " holds a byte that is not an integer");
    const auto n = b.get<std::int64_t>();
    // Checked before the narrowing cast, which would otherwise turn 256 into a zero byte without
    // notice.
    if (n < 0 || n > 255) return make_error(std::string(what) + " holds a byte out of range");
    out.push_back(static_cast<char>(n));
  }
  return out;
}

}  // namespace

namespace single_instance_wire {

// A line feed inside an argument leaves here escaped, so the raw one that acquire() appends can
// mark the end of the message.
std::string encode(const SecondLaunch& launch) {
  json argv = json::array();
  for (const auto& a : launch.argv) argv.push_back(encode_text(a));
  json message = json::object();
  message["argv"] = std::move(argv);
  message["cwd"] = encode_text(launch.cwd);
  return message.dump();  // strings are valid UTF-8 by construction; control bytes are escaped
}

// Checks the shape before using any value, since the text comes from another process. Members
// other than "argv" and "cwd" are ignored, and one bad argument fails the whole message.
Result<SecondLaunch> decode(std::string_view message) {
  // The message nests three levels at most: the object, "argv", an argument's bytes.
  const auto parsed = parse_json(message, kMessageMaxDepth);
  if (!parsed) return make_error(is_nesting_error(parsed.error()) ? "nested too deeply" : "not JSON");
  const json& v = *parsed;
  if (!v.is_object()) return make_error("not a JSON object");
  const auto argv = v.find("argv");
  if (argv == v.end() || !argv->is_array()) return make_error("\"argv\" is missing or not a list");
  const auto cwd = v.find("cwd");
  if (cwd == v.end()) return make_error("\"cwd\" is missing");
  SecondLaunch out;
  for (const auto& a : *argv) {
    auto text = decode_text(a, "an argument");
    if (!text) return make_error(text.error());
    out.argv.push_back(std::move(*text));
  }
  auto dir = decode_text(*cwd, "\"cwd\"");
  if (!dir) return make_error(dir.error());
  out.cwd = std::move(*dir);
  return out;
}

}  // namespace single_instance_wire

Result<Acquisition> SingleInstance::acquire(const SingleInstanceOptions& options, const std::vector<std::string>& argv,
                                            const std::string& cwd) {
  fs::path dir;
  // A directory given in the options needs no application identifier, but it still has to pass the
  // privacy checks below.
  if (options.directory) {
    dir = *options.directory;
  } else {
    if (auto r = check_app_id(options.app_id); !r) return make_error(r.error());
    dir = default_directory(options.app_id);
  }
  if (auto r = ensure_private_directory(dir); !r) return make_error(r.error());
  const fs::path socket_path = dir / kSocketName;
  auto addr = socket_address(socket_path);
  if (!addr) return make_error(addr.error());

  // Held from the probe until the new socket is listening. Without it, two launches could both
  // find a stale socket, and the slower one would unlink the socket the faster one had just bound.
  auto lock = lock_launches(dir);
  if (!lock) return make_error(lock.error());

  // Is a primary listening?
  UniqueFd conn(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (conn.get() < 0) return make_error("cannot create a socket: " + errno_text(errno));
  // One deadline covers both connecting and handing over: if retries on a full queue use 2 s, 3 s
  // remain for the message and its answer.
  const auto deadline = Clock::now() + kForwardWait;
  for (;;) {
    if (::connect(conn.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) == 0) {
      lock->reset();  // the primary is alive; later launches need not wait for this one
      const std::string line = single_instance_wire::encode(SecondLaunch{argv, cwd});
      if (line.size() > options.max_message_bytes)
        return make_error("the launch arguments are too long to hand to the running instance (" +
                          std::to_string(line.size()) + " bytes)");
      if (auto r = hand_over(conn.get(), line + "\n", deadline); !r) return make_error(r.error());
      // Null tells the caller that another instance took the launch and that this process is not
      // the primary.
      return Acquisition(nullptr);
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN) {  // the primary's queue is full
      if (Clock::now() >= deadline) return make_error("the running instance is not accepting launches");
      ::usleep(10'000);
      continue;
    }
    if (err == ENOENT) break;
    // The file exists but nobody listens on it. It cannot belong to a launch that is between bind
    // and listen, because such a launch would hold the lock.
    if (err == ECONNREFUSED) {  // left behind by a primary that did not end cleanly
      if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT)
        return make_error("cannot remove the stale socket " + socket_path.string() + ": " + errno_text(errno));
      break;
    }
    return make_error("cannot reach the running instance at " + socket_path.string() + ": " + errno_text(err));
  }
  conn.reset();

  // Become the primary.
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0) return make_error("cannot create a socket: " + errno_text(errno));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) != 0)
    return make_error("cannot bind " + socket_path.string() + ": " + errno_text(errno));
  struct stat st;
  // The mode is set before listen, so no connection is possible under the mode bind gave. lstat
  // records the identity by which the file is recognised at removal.
  if (::chmod(socket_path.c_str(), 0600) != 0 || ::lstat(socket_path.c_str(), &st) != 0 ||
      ::listen(listener.get(), 64) != 0) {
    const int err = errno;
    ::unlink(socket_path.c_str());
    return make_error("cannot listen on " + socket_path.string() + ": " + errno_text(err));
  }
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) {
    const int err = errno;
    ::unlink(socket_path.c_str());
    return make_error("cannot create an eventfd: " + errno_text(err));
  }
  // Ownership of both descriptors passes to the object, which closes them in stop(). The socket
  // already listens, so launches arriving before start() wait in its queue.
  std::unique_ptr<SingleInstance> primary(
      new SingleInstance(dir, socket_path, listener.release(), wake.release(), st.st_dev, st.st_ino, options));
  return Acquisition(std::move(primary));  // the launch lock is released on return
}

SingleInstance::SingleInstance(fs::path directory, fs::path socket_path, int listen_fd, int wake_fd, dev_t socket_dev,
                               ino_t socket_ino, const SingleInstanceOptions& options)
    : directory_(std::move(directory)),
      socket_path_(std::move(socket_path)),
      listen_fd_(listen_fd),
      wake_fd_(wake_fd),
      socket_dev_(socket_dev),
      socket_ino_(socket_ino),
      max_message_bytes_(options.max_message_bytes),
      message_timeout_(options.message_timeout) {
  // Uses the members, since the path parameter has already been moved from.
  arm_signal_slot(this, socket_path_, socket_dev_, socket_ino_);
}

// The listener thread uses `this`, so it must be joined before the members go away.
SingleInstance::~SingleInstance() { stop(); }

// Does nothing on a second call, or after stop() has closed the listening socket. `on_launch` runs
// on the listener thread, one launch at a time.
void SingleInstance::start(std::function<void(SecondLaunch)> on_launch) {
  if (started_ || listen_fd_ < 0) return;
  started_ = true;
  listener_ = std::thread([this, on_launch = std::move(on_launch)] { serve(on_launch); });
}

// Joins before closing, because serve() polls both descriptors until it returns. A second call
// finds nothing left to do. It must not be called from the launch handler, which runs on the very
// thread being joined.
void SingleInstance::stop() {
  if (listener_.joinable()) {
    const std::uint64_t one = 1;
    while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    listener_.join();
  }
  if (listen_fd_ >= 0) ::close(std::exchange(listen_fd_, -1));
  if (wake_fd_ >= 0) ::close(std::exchange(wake_fd_, -1));
  remove_socket_file();
}

// Removes only the file; the listener thread goes on until stop(). A later launch then finds no
// socket and can become the primary itself.
void SingleInstance::release() { remove_socket_file(); }

void SingleInstance::remove_socket_file() {
  // release() and stop() may meet on different threads; the flag, cleared under the lock, lets
  // just one of them remove the file.
  std::lock_guard lock(file_mutex_);
  if (!owns_file_) return;
  owns_file_ = false;
  disarm_signal_slot(this);
  unlink_if_same(socket_path_.c_str(), socket_dev_, socket_ino_);
}

// Runs the whole exchange on one thread: a poll loop over the wake descriptor, the listening
// socket and up to kMaxPeers connections. The peers are local to it and need no lock. Each
// connection carries one message and is then closed.
void SingleInstance::serve(const std::function<void(SecondLaunch)>& on_launch) {
  struct Peer {
    UniqueFd fd;
    std::string data;
    Clock::time_point deadline;
  };
  enum class Read { Pending, Complete, Closed, Oversized };

  const uid_t self = ::geteuid();
  std::vector<Peer> peers;
  std::string chunk(kReadChunk, '\0');
  Clock::time_point accept_pause{};  // after an accept failure such as EMFILE, pause briefly

  // Reads what the peer has sent so far; on Complete, `message` holds its message line.
  auto read_peer = [&](Peer& peer, std::string& message) {
    for (;;) {
      // Stays at least 1, because a peer holding more than the limit has already been reported as
      // Oversized; a read of length 0 would return 0 and look like a closed connection. With a
      // limit of 10 and 8 bytes held, room is 3: two more bytes and the line end.
      const std::size_t room = max_message_bytes_ + 1 - peer.data.size();  // + 1 for the line end
      const ssize_t n = ::recv(peer.fd.get(), chunk.data(), std::min(room, chunk.size()), 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? Read::Pending : Read::Closed;
      }
      if (n == 0) {  // the peer closed its side: what it sent is the message
        if (peer.data.empty()) return Read::Closed;
        message = std::move(peer.data);
        return Read::Complete;
      }
      const std::size_t before = peer.data.size();
      peer.data.append(chunk.data(), static_cast<std::size_t>(n));
      // Earlier bytes were already searched, so the search starts at the new ones. Anything after
      // the line end is ignored.
      if (const auto end = peer.data.find('\n', before); end != std::string::npos) {
        message = peer.data.substr(0, end);
        return Read::Complete;
      }
      if (peer.data.size() > max_message_bytes_) return Read::Oversized;
    }
  };

  // Answers before running the handler, so the other process can finish without waiting for it;
  // the answer means that the message was understood, not that it was acted on. A malformed
  // message gets no answer, only the closed connection.
  auto deliver = [&](Peer& peer, const std::string& message) {
    auto launch = single_instance_wire::decode(message);
    if (!launch) {
      log_line("single instance: dropped a malformed launch message: " + launch.error());
      return;
    }
    ::send(peer.fd.get(), kAck, std::strlen(kAck), MSG_NOSIGNAL | MSG_DONTWAIT);
    peer.fd.reset();
    // An exception that left the thread function would terminate the program.
    try {
      on_launch(std::move(*launch));
    } catch (const std::exception& e) {
      log_line(std::string("single instance: the launch handler failed: ") + e.what());
    }
  };

  for (;;) {
    const auto now = Clock::now();
    const bool accepting = peers.size() < kMaxPeers && now >= accept_pause;
    std::vector<pollfd> fds;
    fds.push_back({wake_fd_, POLLIN, 0});
    // poll skips an entry with a negative descriptor. Keeping the entry leaves peer i at index 2 +
    // i whether or not connections are being accepted.
    fds.push_back({accepting ? listen_fd_ : -1, POLLIN, 0});
    for (const auto& p : peers) fds.push_back({p.fd.get(), POLLIN, 0});
    // The poll sleeps until the earliest peer deadline or the end of an accept pause; with neither
    // pending, the timeout stays -1 and it waits for an event.
    Clock::time_point wake_at = Clock::time_point::max();
    for (const auto& p : peers) wake_at = std::min(wake_at, p.deadline);
    if (!accepting && peers.size() < kMaxPeers) wake_at = std::min(wake_at, accept_pause);
    int timeout = -1;
    if (wake_at != Clock::time_point::max())
      timeout = static_cast<int>(std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(wake_at - now).count()));

    const int r = ::poll(fds.data(), fds.size(), timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      log_line("single instance: the listener stopped: " + errno_text(errno));
      return;
    }
    if (fds[0].revents != 0) return;  // stop()

    const auto after = Clock::now();
    // Survivors are moved here. A `continue` in the loop leaves the peer in the old vector, and
    // replacing that vector closes its descriptor.
    std::vector<Peer> still_open;
    for (std::size_t i = 0; i < peers.size(); ++i) {
      Peer& peer = peers[i];
      if (fds[2 + i].revents != 0) {
        std::string message;
        switch (read_peer(peer, message)) {
          case Read::Pending:
            break;
          case Read::Complete:
            deliver(peer, message);
            continue;
          case Read::Closed:
            continue;
          case Read::Oversized:
            log_line("single instance: dropped a launch message larger than " + std::to_string(max_message_bytes_) +
                     " bytes");
            continue;
        }
      }
      // The deadline is fixed at accept time, so a peer that sends a few bytes now and then does
      // not extend it.
      if (after >= peer.deadline) {
        log_line("single instance: dropped a launch that did not send its message within " +
                 std::to_string(message_timeout_.count()) + " ms");
        continue;
      }
      still_open.push_back(std::move(peer));
    }
    peers = std::move(still_open);

    if (!accepting || !(fds[1].revents & POLLIN)) continue;
    while (peers.size() < kMaxPeers) {
      UniqueFd fd(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (fd.get() < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          log_line("single instance: cannot accept a launch: " + errno_text(errno));
          // The refused connection keeps the listening socket readable, so without a pause poll
          // would return at once and the loop would spin.
          accept_pause = Clock::now() + std::chrono::milliseconds(200);
        }
        break;
      }
      ucred cred{};
      socklen_t len = sizeof cred;
      // The kernel recorded these credentials when the peer connected, so they do not depend on
      // anything the peer sends.
      if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        log_line("single instance: cannot identify a connecting process: " + errno_text(errno));
        continue;
      }
      if (cred.uid != self) {
        log_line("single instance: refused a connection from uid " + std::to_string(cred.uid) + " (pid " +
                 std::to_string(cred.pid) + ")");
        continue;
      }
      peers.push_back(Peer{std::move(fd), {}, Clock::now() + message_timeout_});
    }
  }
}

// Limited to atomics, lstat and unlink, which may be used in a signal handler. errno is restored
// because the interrupted code may be about to read it.
void remove_single_instance_socket_from_signal() noexcept {
  if (!g_signal_armed.load(std::memory_order_acquire)) return;
  const int saved = errno;
  unlink_if_same(g_signal_slot.path, g_signal_slot.dev, g_signal_slot.ino);
  errno = saved;
}

}  // namespace vexaro::fw
