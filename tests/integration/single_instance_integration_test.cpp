// The single-instance facility between real processes: the peer program (see
// single_instance_peer.cpp) stands in for the launcher's launches.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/single_instance.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs copies of the peer program as real processes and judges them by their output lines, log
// text and wait status. Each test makes its own TempDir and uses "si" inside it as the instance
// directory, so tests do not meet. Most start a primary, wait for its "primary" line, let a later
// launch forward its arguments and compare the line the primary then prints. send_raw goes around
// the peer and writes bytes to the socket itself, for messages that an ordinary launch would not
// send.
const std::string kPeer = SI_PEER_PATH;
constexpr auto kWait = 10s;  // generous bound for anything a process should do promptly

class TempDir {
 public:
  TempDir() {
    // mkdtemp fills in the Xs and makes the directory with mode 0700, which the test with another
    // user has to loosen. The short path also keeps "/si/instance.sock" below it within the small
    // fixed size of a socket address.
    char tmpl[] = "/tmp/si-int-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    if (!made) std::abort();
    path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Looks at the entry itself without following links, so a dangling link counts as present. An
// error counts as absent.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  // The leading x keeps an empty argument visible as a word of its own in a line split by spaces:
  // "" gives "x" and "a/" gives "x612f".
  std::string out = "x";
  // The unsigned type matters: a byte such as 0xff could otherwise be negative and index outside
  // `digits`.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// A child process with its standard output and error on pipes.
class Process {
 public:
  Process(const std::vector<std::string>& args, const fs::path& cwd) {
    int out[2], err[2];
    // Close-on-exec keeps these descriptors out of other children. A later child holding a write
    // end would delay the end of file here. The copies dup2 makes on 1 and 2 do not carry the
    // flag.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
    std::vector<char*> argv;
    // The pointers lead into `args`, which outlives the constructor call. The array is built
    // before the fork so that the child does not allocate memory.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      // _exit leaves without running the test program's exit handlers or flushing its copied
      // buffers. A failed chdir shows as status 126, a failed exec as 127.
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // With the parent's write ends closed, the child's exit can show as end of file. Only standard
    // error is made non-blocking, because drain_stderr reads until nothing is left, while line()
    // polls before each read.
    out_ = out[0];
    err_ = err[0];
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
  }
  // A copy would kill the same child and close the same descriptors a second time.
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() {
    // wait() sets pid_ to -1 once the child is reaped, and kill(-1) would signal every process it
    // may reach.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  // The next line of standard output, or none if it does not come within `wait`.
  std::optional<std::string> line(std::chrono::milliseconds wait = kWait) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
      // The buffer comes first, since one read may have brought several lines; the rest stays
      // there for the next call.
      if (auto nl = out_buf_.find('\n'); nl != std::string::npos) {
        std::string l = out_buf_.substr(0, nl);
        out_buf_.erase(0, nl + 1);
        return l;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the top, where the deadline decides.
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      // End of file gives none at once, without using up the wait; an unfinished last line is not
      // returned.
      if (n <= 0) return std::nullopt;
      out_buf_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Waits until standard error contains `text`.
  bool logged(const std::string& text, std::chrono::milliseconds wait = kWait) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
      // Draining before the deadline check finds text that came in the last moment, and gives at
      // least one look even with a wait of zero.
      drain_stderr();
      // Searches everything logged so far, so text split over two reads, or logged before this
      // call, is found too.
      if (err_buf_.find(text) != std::string::npos) return true;
      if (Clock::now() >= deadline) return false;
      pollfd p{err_, POLLIN, 0};
      ::poll(&p, 1, 50);
    }
  }
  const std::string& stderr_so_far() {
    drain_stderr();
    return err_buf_;
  }

  // The wait status, or none if the process is still running after `wait`.
  std::optional<int> wait(std::chrono::milliseconds wait = kWait) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
      int status = 0;
      // Reaping frees the process id for reuse, so it is forgotten here and the destructor leaves
      // it alone. Do not call wait() again once it has returned a status.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      if (Clock::now() >= deadline) return std::nullopt;
      ::usleep(10'000);
    }
  }

  // For use only before wait() has returned a status, while pid_ still names the child.
  void signal(int sig) { ::kill(pid_, sig); }

 private:
  // Ends both at end of file and when the pipe is empty for now, where the non-blocking read
  // returns -1.
  void drain_stderr() {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(err_, buf, sizeof buf)) > 0) err_buf_.append(buf, static_cast<std::size_t>(n));
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string out_buf_, err_buf_;
};

std::unique_ptr<Process> launch(const fs::path& dir, const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<std::string> all = {kPeer, dir.string()};
  all.insert(all.end(), args.begin(), args.end());
  return std::make_unique<Process>(all, cwd);
}

// Waiting for the first line makes sure the primary is established before the test launches
// anything else. A wrong line, or none, is recorded as a failure, but the process is still
// returned, since a fatal assertion cannot be used in a function that returns a value.
std::unique_ptr<Process> start_primary(const fs::path& dir, const fs::path& cwd) {
  auto p = launch(dir, {}, cwd);
  auto first = p->line();
  if (first != "primary") ADD_FAILURE() << "expected a primary, got " << first.value_or("<nothing>") << "\n" << p->stderr_so_far();
  return p;
}

// A later launch that must be forwarded: prints "forwarded" and exits 0.
void expect_forwarded(const fs::path& dir, const std::vector<std::string>& args, const fs::path& cwd) {
  auto later = launch(dir, args, cwd);
  EXPECT_EQ(later->line(), "forwarded") << later->stderr_so_far();
  auto status = later->wait();
  // Leaves only this helper, not the test, but keeps the next line from reading an empty status.
  ASSERT_TRUE(status) << "the later launch did not exit";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
}

// The line a primary prints for a forwarded launch: working directory, program path, then
// arguments, each through hex(). For "/" and {"a"} it is "launch x2f", the peer's path in hex, and
// "x61". The instance directory that launch() passes does not appear.
std::string launch_line(const fs::path& cwd, const std::vector<std::string>& args) {
  std::string line = "launch " + hex(cwd.string()) + " " + hex(kPeer);
  for (const auto& a : args) line += " " + hex(a);
  return line;
}

// These travel as the child's exit status, so they must stay within 0 to 255.
enum RawOutcome { kAnswered = 0, kNoConnection = 2, kClosedWithoutAnswer = 3, kNoIdentity = 4 };

// Sends `bytes` straight over the socket (from a child running as `uid` when given) and
// reports what the primary did with them.
RawOutcome send_raw(const fs::path& socket, const std::string& bytes, std::optional<uid_t> uid = std::nullopt) {
  // The fork confines the change of user to the child; the test itself keeps its rights.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The order matters: once setuid has given up root, the groups could no longer be changed.
    if (uid && (::setgroups(0, nullptr) != 0 || ::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(kNoIdentity);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(kNoConnection);
    for (std::size_t sent = 0; sent < bytes.size();) {
      // A stream socket may take only part of the data, hence the loop. MSG_NOSIGNAL turns a
      // connection closed by the primary into an error; SIGPIPE would end the child and be
      // reported as kNoIdentity.
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;  // the primary may close before taking everything
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // Bounds the wait for an answer. Ten seconds of silence also count as kClosedWithoutAnswer.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char reply[8];
    const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
    ::_exit(n == 3 && std::memcmp(reply, "ok\n", 3) == 0 ? kAnswered : kClosedWithoutAnswer);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? static_cast<RawOutcome>(WEXITSTATUS(status)) : kNoIdentity;
}

TEST(SingleInstanceProcesses, LaterLaunchHandsOverItsArgumentsAndWorkingDirectory) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "si";
  fs::create_directory(tmp.path() / "elsewhere");
  auto primary = start_primary(dir, tmp.path());

  // A space, bytes that are not valid UTF-8, an empty argument and a two-byte character: each must
  // arrive byte for byte.
  const std::vector<std::string> args = {"--open", "two words.glb", "\xff\xfe latin1 \xe9", "", "caf\xc3\xa9"};
  expect_forwarded(dir, args, tmp.path() / "elsewhere");
  // The later launch runs in "elsewhere" and the primary does not, so a primary that reported its
  // own directory would fail here.
  EXPECT_EQ(primary->line(), launch_line(tmp.path() / "elsewhere", args));

  expect_forwarded(dir, {}, tmp.path());
  EXPECT_EQ(primary->line(), launch_line(tmp.path(), {}));
}

TEST(SingleInstanceProcesses, SimultaneousLaunchesElectOnePrimary) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "si";
  std::vector<std::unique_ptr<Process>> launches;
  // All six are started before any output is read, so that they really compete for the directory.
  for (int i = 0; i < 6; ++i) launches.push_back(launch(dir, {"n" + std::to_string(i)}, tmp.path()));

  Process* primary = nullptr;
  int forwarded = 0;
  for (auto& p : launches) {
    auto first = p->line();
    ASSERT_TRUE(first) << p->stderr_so_far();
    if (*first == "primary") {
      EXPECT_EQ(primary, nullptr) << "two launches became the primary";
      primary = p.get();
    } else {
      EXPECT_EQ(*first, "forwarded");
      ++forwarded;
    }
  }
  ASSERT_NE(primary, nullptr);
  // Only the number of lines is checked, because the order of arrival is open. With one primary,
  // five are expected.
  for (int i = 0; i < forwarded; ++i) EXPECT_TRUE(primary->line()) << "a forwarded launch did not arrive";
}

TEST(SingleInstanceProcesses, SocketLeftByAKilledPrimaryIsTakenOver) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "si";
  {
    auto killed = start_primary(dir, tmp.path());
    killed->signal(SIGKILL);
    // The old primary must be gone before the next launch, or that launch could still find it
    // alive.
    ASSERT_TRUE(killed->wait());
  }
  // Without a leftover file the rest would only repeat an ordinary start.
  ASSERT_TRUE(present(dir / "instance.sock")) << "SIGKILL should have left the socket file behind";

  auto primary = start_primary(dir, tmp.path());
  expect_forwarded(dir, {"after"}, tmp.path());
  EXPECT_EQ(primary->line(), launch_line(tmp.path(), {"after"}));
}

TEST(SingleInstanceProcesses, ConnectionFromAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir tmp;
  const fs::path dir = tmp.path() / "si";
  auto primary = start_primary(dir, tmp.path());

  // Let the other user reach the socket, so that only the primary's own check stands.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0711), 0);
  // Mode 0711 lets the other user pass through the directory without listing it; connecting to the
  // socket needs write permission on it, which 0666 gives.
  ASSERT_EQ(::chmod(dir.c_str(), 0711), 0);
  ASSERT_EQ(::chmod((dir / "instance.sock").c_str(), 0666), 0);
  // A well-formed message, so that only the sender's user id can be the reason for refusing it.
  const std::string message = vexaro::fw::single_instance_wire::encode({{"intruder", "x"}, "/"}) + "\n";
  EXPECT_EQ(send_raw(dir / "instance.sock", message, uid_t{65534}), kClosedWithoutAnswer);
  EXPECT_TRUE(primary->logged("refused a connection from uid 65534")) << primary->stderr_so_far();

  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  expect_forwarded(dir, {"mine"}, tmp.path());
  // Lines come out oldest first, so an accepted "intruder" launch would appear here in place of
  // "mine".
  EXPECT_EQ(primary->line(), launch_line(tmp.path(), {"mine"})) << "the refused message must not arrive";
}

TEST(SingleInstanceProcesses, OversizedMessageIsDroppedAndServingGoesOn) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "si";
  auto primary = start_primary(dir, tmp.path());

  // 2,097,152 bytes before the newline, twice the limit named in the log line.
  EXPECT_EQ(send_raw(dir / "instance.sock", std::string(2 << 20, 'a') + "\n"), kClosedWithoutAnswer);
  EXPECT_TRUE(primary->logged("dropped a launch message larger than 1048576 bytes")) << primary->stderr_so_far();

  expect_forwarded(dir, {"next"}, tmp.path());
  EXPECT_EQ(primary->line(), launch_line(tmp.path(), {"next"}));
}

// A line nested 100,000 levels deep (about 200 KB, under the size cap) once ended the
// primary with a crash of its listener thread.
TEST(SingleInstanceProcesses, DeeplyNestedMessageIsRefusedAndServingGoesOn) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "si";
  auto primary = start_primary(dir, tmp.path());

  // The brackets balance, so the text is valid JSON and only its depth can be the reason for
  // refusing it.
  const std::string deep = "{\"argv\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"cwd\":\"/\"}\n";
  EXPECT_EQ(send_raw(dir / "instance.sock", deep), kClosedWithoutAnswer);
  EXPECT_TRUE(primary->logged("dropped a malformed launch message: nested too deeply")) << primary->stderr_so_far();

  expect_forwarded(dir, {"next"}, tmp.path());
  EXPECT_EQ(primary->line(), launch_line(tmp.path(), {"next"}));
}

TEST(SingleInstanceProcesses, TerminationSignalRemovesTheSocketFile) {
  // Each signal gets a fresh directory and primary, since the first primary is gone after its
  // signal.
  for (int sig : {SIGTERM, SIGINT}) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "si";
    auto primary = start_primary(dir, tmp.path());
    ASSERT_TRUE(present(dir / "instance.sock"));
    primary->signal(sig);
    auto status = primary->wait();
    ASSERT_TRUE(status) << strsignal(sig);
    // The process must die from the signal itself and not exit normally after its cleanup, so that
    // its parent still sees the real cause.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == sig) << strsignal(sig);
    EXPECT_FALSE(present(dir / "instance.sock")) << strsignal(sig);
  }
}

}  // namespace
