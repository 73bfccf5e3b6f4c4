/*
 * Checks that the first launch of a program becomes the primary, listening on a Unix socket in a
 * private directory, and that later launches hand it their arguments and working directory and
 * then give way. The message format is tested alone first, by encoding and decoding without a
 * socket. The facility tests then typically take the primary's place with become_primary, start it
 * with the callback of an Inbox, and play the later launch through a second acquire or through raw
 * bytes on the socket. The Inbox carries launches from the listener thread to the test thread. A
 * primary has to be started before a later launch is tried, as the listener is what answers it.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/single_instance.h"

namespace vexaro::fw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- message format ----

TEST(SingleInstanceWire, RoundTripsAnyBytes) {
  struct Case {
    const char* name;
    // The rows with a nul byte give std::string an explicit length, since building it from a plain
    // literal would stop at the nul and test nothing.
    SecondLaunch launch;
  } cases[] = {
      {"plain", {{"/usr/bin/vexaro-desktop", "--flag", "a.glb"}, "/home/me"}},
      {"quotes, backslashes, line ends, tabs", {{"prog", "say \"hi\"\\", "two\nlines\r\n", "\t"}, "/tmp/a\nb"}},
      {"empty texts", {{"", ""}, ""}},
      {"no arguments at all", {{}, "/"}},
      {"UTF-8 text", {{"prog", "caf\xc3\xa9", "\xf0\x9f\x98\x80"}, "/home/\xe6\x97\xa5"}},
      {"invalid byte", {{"prog", "\xff\xfe"}, "/"}},
      {"lone continuation byte", {{"prog", "a\x80z"}, "/"}},
      {"overlong slash", {{"prog", "\xc0\xaf"}, "/"}},
      {"encoded surrogate", {{"prog", "\xed\xa0\x80"}, "/"}},
      {"truncated sequence at the end", {{"prog", "ok\xe2\x82"}, "/"}},
      {"invalid working directory", {{"prog"}, "/srv/\xfflatin1\xe9"}},
      {"nul and control bytes", {{"prog", std::string("a\0b\x01", 4)}, std::string("\0", 1)}},
  };
  for (const auto& c : cases) {
    const std::string line = single_instance_wire::encode(c.launch);
    // A line end closes a message on the socket, so one inside an argument has to be escaped. A
    // raw one would cut the message in two at the receiver.
    EXPECT_EQ(line.find('\n'), std::string::npos) << c.name << ": the message must stay one line";
    auto back = single_instance_wire::decode(line);
    // Fatal, because the next line dereferences the result.
    ASSERT_TRUE(back.ok()) << c.name << ": " << back.error();
    EXPECT_EQ(*back, c.launch) << c.name;
  }
}

// Pins the exact text, not just the round trip: two builds of the program may meet on one socket,
// so both must agree on it. An argument that is valid UTF-8 is a JSON string, and one that is not
// becomes an array of its byte values.
TEST(SingleInstanceWire, ValidTextTravelsAsJsonString) {
  EXPECT_EQ(single_instance_wire::encode({{"prog", "caf\xc3\xa9"}, "/d"}), "{\"argv\":[\"prog\",\"caf\xc3\xa9\"],\"cwd\":\"/d\"}");
  // The whole argument switches form, not just the bad byte: "a\xff" becomes [97,255], with the
  // valid "a" as a number too.
  EXPECT_EQ(single_instance_wire::encode({{"a\xff"}, "/"}), "{\"argv\":[[97,255]],\"cwd\":\"/\"}");
}

TEST(SingleInstanceWire, RejectsMalformedMessages) {
  // Both members are required and have fixed types. An argument is a string or an array of whole
  // numbers from 0 to 255, so 256, -1, 1.5 and "a" are each refused inside the array, as is a bare
  // number in place of the array.
  const char* cases[] = {
      "",
      "not json",
      "[\"argv\"]",
      "{\"cwd\":\"/\"}",
      "{\"argv\":\"prog\",\"cwd\":\"/\"}",
      "{\"argv\":[\"prog\"]}",
      "{\"argv\":[1],\"cwd\":\"/\"}",
      "{\"argv\":[[256]],\"cwd\":\"/\"}",
      "{\"argv\":[[-1]],\"cwd\":\"/\"}",
      "{\"argv\":[[1.5]],\"cwd\":\"/\"}",
      "{\"argv\":[[\"a\"]],\"cwd\":\"/\"}",
      "{\"argv\":[],\"cwd\":null}",
      "{\"argv\":[],\"cwd\":\"/\"} trailing",
      "{\"argv\":[\"\xff\"],\"cwd\":\"/\"}",  // raw invalid UTF-8 inside a JSON string
  };
  // Bad input has to come back as a failed result and not as an exception, since these bytes can
  // come from another process.
  for (const char* c : cases) EXPECT_FALSE(single_instance_wire::decode(c).ok()) << c;
}

// The message nests three levels: the object, "argv" and an argument's bytes. Anything
// deeper is refused before it is built, however deep it goes.
TEST(SingleInstanceWire, RefusesNestingDeeperThanTheFormat) {
  // 100,000 objects nested through the member "a", with a 1 in the innermost. A parser or
  // destructor that used one stack frame per level could run out of stack on this.
  std::string deep_objects;
  for (int i = 0; i < 100000; ++i) deep_objects += "{\"a\":";
  deep_objects += "1" + std::string(100000, '}');
  struct Case {
    const char* name;
    // The depth limit holds in members the format does not use as well, as the row with "x" shows;
    // checking "argv" alone would let that one through.
    std::string message;
    bool read;
  } cases[] = {
      {"bytes of an argument", R"({"argv":[[104,105]],"cwd":"/"})", true},
      {"one level more", R"({"argv":[[[104]]],"cwd":"/"})", false},
      {"100,000 levels in an argument", "{\"argv\":[" + std::string(100000, '[') + std::string(100000, ']') + "],\"cwd\":\"/\"}",
       false},
      {"100,000 levels in another member", "{\"x\":" + deep_objects + ",\"argv\":[],\"cwd\":\"/\"}", false},
  };
  for (const auto& c : cases) {
    const auto launch = single_instance_wire::decode(c.message);
    EXPECT_EQ(launch.ok(), c.read) << c.name;
    if (!launch.ok()) {
      // The exact error shows that depth was the reason. The row with one level more, [[[104]]],
      // would also fail on its shape, so a bare failure would prove nothing about the limit.
      EXPECT_EQ(launch.error(), "nested too deeply") << c.name;
    }
  }
}

// ---- helpers for the facility ----

class TempDir {
 public:
  // mkdtemp fills in the X characters in place, so the template is a writable array and not a
  // pointer to a literal. It creates the directory with mode 0700. A constructor cannot use the
  // fatal gtest checks, so a failure here aborts.
  TempDir() {
    char tmpl[] = "/tmp/si-unit-XXXXXX";  // short: Unix socket paths are limited to 107 bytes
    const char* made = ::mkdtemp(tmpl);
    if (!made) std::abort();
    path_ = made;
  }
  // The error_code overload reports a failed removal without throwing, which in a destructor would
  // end the program.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Receives forwarded launches on the listener thread.
class Inbox {
 public:
  // The callback runs on the primary's listener thread while next() waits on the test thread, so
  // it adds the launch under the lock before it wakes the waiter.
  std::function<void(SecondLaunch)> callback() {
    return [this](SecondLaunch l) {
      std::lock_guard lock(m_);
      launches_.push_back(std::move(l));
      cv_.notify_all();
    };
  }
  // Returns launches in the order they arrived, one per call, or nullopt when none comes within
  // the wait. Tests use the long default to wait for a launch they expect, and a short wait to
  // show that nothing more arrived.
  std::optional<SecondLaunch> next(std::chrono::milliseconds wait = 5s) {
    std::unique_lock lock(m_);
    // The predicate covers a launch that arrived before this call, for which no further
    // notification would come, and also wakeups without a cause.
    if (!cv_.wait_for(lock, wait, [&] { return taken_ < launches_.size(); })) return std::nullopt;
    return launches_[taken_++];
  }

 private:
  // Guards both the list and the count of launches already handed out.
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<SecondLaunch> launches_;
  // Index of the next launch to hand out. Launches stay in the list, so taken_ < launches_.size()
  // means one is waiting.
  std::size_t taken_ = 0;
};

// Points the facility at a directory of the test's own, which keeps it apart from a real instance
// running for the same user.
SingleInstanceOptions in_dir(const fs::path& dir) {
  SingleInstanceOptions o;
  o.directory = dir;
  return o;
}

// Returns the primary, or null if the place was not won. An error is recorded as a test failure
// here; finding another primary is not, and is left to the caller's check for null. In that second
// case the other primary has already been sent {"prog"} with "/".
std::unique_ptr<SingleInstance> become_primary(const SingleInstanceOptions& options) {
  auto r = SingleInstance::acquire(options, {"prog"}, "/");
  if (!r.ok()) ADD_FAILURE() << r.error();
  if (!r.ok() || r->forwarded()) return nullptr;
  // take_primary is called on an rvalue because it moves the ownership out of the result. From
  // then on the returned pointer alone decides how long the primary lives.
  return std::move(*r).take_primary();
}

// Returns a connected descriptor that the caller must close, or -1 if nobody listens at the path.
int connect_to(const fs::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // At most one byte less than the field is copied, and the struct was zeroed, so the path is
  // terminated even at its longest.
  std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the primary sends back until it closes the connection (at most 5 s).
std::string read_until_closed(int fd) {
  // An empty result means the peer closed without an answer, which is how the tests recognise a
  // dropped message.
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waiting in slices of 100 ms lets the loop look at the deadline again. A timeout and an
    // interrupted poll are both simply retried.
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[64];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // 0 is an orderly close and a negative value an error such as a reset. Both mean the primary
    // is done with this connection; a primary that closes with unread bytes can cause the second.
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
  // The marker makes a timeout differ from both "" and "ok\n", so a connection left open cannot
  // pass for a dropped message.
  return out + "<still open>";
}

// Sends raw bytes, closes the sending side and returns the primary's answer.
std::string send_raw(const fs::path& socket, const std::string& bytes) {
  // The send below uses MSG_NOSIGNAL because the primary may close an oversized message early, and
  // writing to a closed socket would otherwise raise SIGPIPE and end the test program.
  const int fd = connect_to(socket);
  if (fd < 0) return "<cannot connect>";
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  // Only the sending side is shut down by now: the primary sees the end of the input, which
  // completes a message without a line end, while its answer can still be read.
  std::string reply = read_until_closed(fd);
  ::close(fd);
  return reply;
}

// Looks at the entry itself without following links, so a dangling link counts as present. A path
// below something that is not a directory counts as absent.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

mode_t mode_of(const fs::path& p) {
  // Zeroed so that a failed lstat gives mode 0, which matches none of the modes the tests expect.
  struct stat st {};
  ::lstat(p.c_str(), &st);
  // Keeps the nine permission bits and drops the file type, so the result compares directly with
  // 0700 or 0600.
  return st.st_mode & 0777;
}

// ---- the facility ----

TEST(SingleInstance, LaterLaunchIsForwardedWithArgvAndWorkingDirectory) {
  TempDir tmp;
  auto primary = become_primary(in_dir(tmp.path() / "si"));
  ASSERT_TRUE(primary);
  Inbox inbox;
  primary->start(inbox.callback());

  // A space and bytes that are not UTF-8 go through the whole path here, over the socket and not
  // just through the encoder.
  const std::vector<std::string> argv = {"/opt/vexaro/vexaro-desktop", "model one.glb", "\xff\xfe"};
  auto later = SingleInstance::acquire(in_dir(tmp.path() / "si"), argv, "/home/someone/work");
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_TRUE(later->forwarded());
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the comma
  // inside the braces.
  EXPECT_EQ(inbox.next(), (SecondLaunch{argv, "/home/someone/work"}));
}

TEST(SingleInstance, CreatesPrivateDirectoryAndSocketWhateverTheUmask) {
  // The two masks fail in opposite ways if the modes are left to the umask. 0 removes nothing, so
  // default modes would be open to others; 0277 would cut 0700 down to 0500 and leave the owner
  // unable to create files in the directory.
  for (mode_t mask : {mode_t{0}, mode_t{0277}}) {
    TempDir tmp;
    // The umask belongs to the whole process, so it is changed just around the call, after the
    // temporary directory was made, and put back before a failing assertion can return.
    const mode_t old = ::umask(mask);
    auto primary = become_primary(in_dir(tmp.path() / "si"));
    ::umask(old);
    ASSERT_TRUE(primary) << mask;
    EXPECT_EQ(primary->directory(), tmp.path() / "si");
    EXPECT_EQ(primary->socket_path().parent_path(), primary->directory());
    EXPECT_EQ(mode_of(primary->directory()), 0700u) << mask;
    EXPECT_EQ(mode_of(primary->socket_path()), 0600u) << mask;
  }
}

TEST(SingleInstance, RefusesUnsafeDirectories) {
  // Returns a setup function for one mode. The chmod is needed because the mode from
  // create_directory depends on the umask.
  auto directory_with_mode = [](mode_t mode) {
    return [mode](const fs::path& dir, const fs::path&) {
      fs::create_directory(dir);
      ::chmod(dir.c_str(), mode);
    };
  };
  struct Case {
    const char* name;
    // Prepares the bad entry at dir before the launch; tmp is its parent, for rows that need a
    // second directory.
    std::function<void(const fs::path& dir, const fs::path& tmp)> make;
    const char* reason;
    // For the row that gives the directory to another user, which takes root. It is skipped
    // otherwise.
    bool root_only = false;
  } cases[] = {
      {"symbolic link to a private directory",
       [](const fs::path& dir, const fs::path& tmp) {
         // The link's target is itself acceptable, mode 0700 and the same owner, so the link is
         // the one thing left to refuse. A check that followed it would pass.
         fs::create_directory(tmp / "real");
         ::chmod((tmp / "real").c_str(), 0700);
         fs::create_directory_symlink(tmp / "real", dir);
       },
       "symbolic link"},
      {"readable by others", directory_with_mode(0755), "mode is 0755"},
      {"group may enter", directory_with_mode(0710), "mode is 0710"},
      {"owner cannot write", directory_with_mode(0500), "mode is 0500"},
      {"a regular file of mode 0700",
       [](const fs::path& dir, const fs::path&) {
         // The file has the mode the directory should have, so the refusal must come from its
         // type.
         std::ofstream(dir) << "x";
         ::chmod(dir.c_str(), 0700);
       },
       "not a directory"},
      {"owned by another user",
       [](const fs::path& dir, const fs::path&) {
         fs::create_directory(dir);
         ::chmod(dir.c_str(), 0700);
         if (::chown(dir.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown failed";
       },
       "owned by uid 65534", true},
  };
  for (const auto& c : cases) {
    if (c.root_only && ::geteuid() != 0) continue;
    TempDir tmp;
    const fs::path dir = tmp.path() / "si";
    c.make(dir, tmp.path());
    auto r = SingleInstance::acquire(in_dir(dir), {"prog"}, "/");
    ASSERT_FALSE(r.ok()) << c.name;
    // The error must name the directory as well as the reason, since the user has to find and
    // correct it.
    EXPECT_NE(r.error().find("refusing " + dir.string()), std::string::npos) << c.name << ": " << r.error();
    EXPECT_NE(r.error().find(c.reason), std::string::npos) << c.name << ": " << r.error();
    // A refusal has to come before anything is created. The second path is the link's target,
    // where a socket would appear if the link had been followed.
    EXPECT_FALSE(present(dir / "instance.sock")) << c.name;
    EXPECT_FALSE(present(tmp.path() / "real" / "instance.sock")) << c.name;
  }
}

// A launch that finds the launch lock taken waits for it, then sees the primary that the
// lock holder set up meanwhile instead of racing it for the socket.
TEST(SingleInstance, LaunchWaitsForTheLaunchLock) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "si";
  ASSERT_TRUE(become_primary(in_dir(dir)));  // sets up the directory and the lock file
  // flock locks belong to the open file description, so this separate open conflicts with the one
  // made by acquire even though both are in the same process.
  const int lock = ::open((dir / "instance.lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);

  // What the waiting launch ended with: its error text, or whether it forwarded.
  std::string later_error = "no answer";
  // Written by the launching thread and read after the join, so no lock is needed. The error text
  // starts as "no answer" so that a thread that stored nothing fails the test.
  bool later_forwarded = false;
  std::thread launch([&] {
    auto result = SingleInstance::acquire(in_dir(dir), {"prog", "waited"}, "/");
    later_error = result.ok() ? "" : result.error();
    if (result.ok()) later_forwarded = result->forwarded();
  });
  std::this_thread::sleep_for(200ms);  // a launch that ignores the lock has become the primary by now

  // The lock holder becomes the primary.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, (dir / "instance.sock").c_str(), sizeof(addr.sun_path) - 1);
  // bind fails if the path exists, so its result tells whether the waiting launch created the
  // socket while the lock was held.
  const bool bound = ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  // Not a fatal check: returning here would destroy a thread that has not been joined, which ends
  // the program. The listener is then set up before the lock is released, so the waiting launch
  // finds someone to connect to.
  EXPECT_TRUE(bound) << "the waiting launch took the socket while the lock was held";
  ::listen(listener, 4);
  ::flock(lock, LOCK_UN);
  ::close(lock);

  pollfd p{listener, POLLIN, 0};
  // The wait is bounded so that a launch that does not connect fails the test and does not hang it
  // in accept4.
  if (bound && ::poll(&p, 1, 5000) == 1) {
    // The test plays the primary by hand: it reads up to the line end and answers "ok\n", the
    // reply a launch waits for before it reports that it was forwarded.
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::string message;
    char c;
    while (::recv(peer, &c, 1, 0) == 1 && c != '\n') message.push_back(c);
    ::send(peer, "ok\n", 3, MSG_NOSIGNAL);
    ::close(peer);
    auto received = single_instance_wire::decode(message);
    EXPECT_TRUE(received.ok() && *received == (SecondLaunch{{"prog", "waited"}, "/"})) << message;
  }
  launch.join();
  ::close(listener);
  ASSERT_EQ(later_error, "");
  // With the socket bound by the test, the launch must have been forwarded. If the bind failed, it
  // is expected to have become the primary itself.
  EXPECT_EQ(later_forwarded, bound);
}

// The per-user directory: $XDG_RUNTIME_DIR/<id> when it is usable, else /tmp/<id>-<uid>.
TEST(SingleInstance, PerUserDirectoryFallsBackToPrivateTmpDirectory) {
  TempDir runtime;
  ::chmod(runtime.path().c_str(), 0700);
  // The process id keeps parallel test runs apart, as the fallback directory lies in the shared
  // /tmp and not in a TempDir.
  const std::string id = "vexaro-si-unit-" + std::to_string(::getpid());
  const fs::path fallback = fs::path("/tmp") / (id + "-" + std::to_string(::geteuid()));
  struct Case {
    const char* name;
    std::optional<std::string> xdg;
    fs::path expected;
  } cases[] = {
      {"usable runtime directory", runtime.path().string(), runtime.path() / id},
      {"unset", std::nullopt, fallback},
      {"relative", std::string("run/user"), fallback},
      {"missing", (runtime.path() / "absent").string(), fallback},
  };
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied, because the pointer from getenv may no longer be valid once setenv has changed the
  // variable.
  const std::optional<std::string> saved_xdg = saved ? std::optional<std::string>(saved) : std::nullopt;
  for (const auto& c : cases) {
    if (c.xdg)
      ::setenv("XDG_RUNTIME_DIR", c.xdg->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    // No directory is set here, so the facility has to work it out from the id and the
    // environment.
    SingleInstanceOptions o;
    o.app_id = id;
    {
      // The inner block ends the primary before its directory is removed below.
      auto primary = become_primary(o);
      ASSERT_TRUE(primary) << c.name;
      EXPECT_EQ(primary->directory(), c.expected) << c.name;
      EXPECT_EQ(mode_of(c.expected), 0700u) << c.name;
    }
    std::error_code ec;
    // Removed after each row, so that the next one has to create the fallback directory again and
    // cannot pass on what an earlier row left.
    fs::remove_all(fallback, ec);
  }
  if (saved_xdg)
    ::setenv("XDG_RUNTIME_DIR", saved_xdg->c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(SingleInstance, RejectsApplicationIdsThatAreNotOneName) {
  // The id becomes one component of the directory's path. An empty id or "." would name the parent
  // itself, ".." the directory above it, and "a/b" a nested one.
  for (const char* id : {"", ".", "..", "a/b"}) {
    SingleInstanceOptions o;
    o.app_id = id;
    EXPECT_FALSE(SingleInstance::acquire(o, {"prog"}, "/").ok()) << id;
  }
}

TEST(SingleInstance, StaleSocketIsReplaced) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "si";
  ASSERT_TRUE(become_primary(in_dir(dir)));  // created and removed again: sets up the directory
  {
    // What a primary killed with SIGKILL leaves: a socket file nobody listens on.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, (dir / "instance.sock").c_str(), sizeof(addr.sun_path) - 1);
    // bind creates the file and closing the descriptor does not remove it. As listen was not
    // called, a connection to it is refused, which is the sign of a dead primary.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  auto primary = become_primary(in_dir(dir));
  ASSERT_TRUE(primary);
  Inbox inbox;
  primary->start(inbox.callback());
  // A socket file alone would not show that the replacement works, so a launch is sent through it.
  auto later = SingleInstance::acquire(in_dir(dir), {"prog", "x"}, "/");
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_TRUE(later->forwarded());
  EXPECT_EQ(inbox.next(), (SecondLaunch{{"prog", "x"}, "/"}));
}

// Whatever a peer sends, the primary answers only a well-formed message and keeps serving.
TEST(SingleInstance, BadMessagesAreDroppedAndTheNextLaunchIsServed) {
  TempDir tmp;
  auto options = in_dir(tmp.path() / "si");
  // A small cap makes the boundary easy to reach; the line end does not count towards it.
  options.max_message_bytes = 256;
  auto primary = become_primary(options);
  ASSERT_TRUE(primary);
  Inbox inbox;
  primary->start(inbox.callback());

  // 32 bytes long. The padded rows rely on JSON allowing leading spaces: 224 spaces make exactly
  // 256 bytes and pass, while 300 make 332 and fail on the size alone.
  const std::string valid = single_instance_wire::encode({{"prog", "ok"}, "/"});
  struct Case {
    const char* name;
    std::string bytes;
    bool accepted;
  } cases[] = {
      {"oversized without a line end", std::string(5000, 'a'), false},
      {"oversized, line end after the cap", std::string(300, ' ') + valid + "\n", false},
      {"not JSON", "hello\n", false},
      {"wrong shape", "{\"argv\":1,\"cwd\":\"/\"}\n", false},
      {"nothing at all", "", false},
      {"valid, ended by a line end", valid + "\n", true},
      {"valid, ended by closing", valid, true},
      {"valid, exactly at the cap", std::string(256 - valid.size(), ' ') + valid + "\n", true},
  };
  for (const auto& c : cases) {
    // Accepted messages are answered with "ok\n"; for the others the connection is closed with
    // nothing sent.
    EXPECT_EQ(send_raw(primary->socket_path(), c.bytes), c.accepted ? "ok\n" : "") << c.name;
    if (c.accepted) {
      EXPECT_EQ(inbox.next(), (SecondLaunch{{"prog", "ok"}, "/"})) << c.name;
    }
  }
  auto later = SingleInstance::acquire(options, {"prog", "last"}, "/");
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_EQ(inbox.next(), (SecondLaunch{{"prog", "last"}, "/"}));
  // Every accepted message has been taken from the inbox by now, so one more would be a dropped
  // message that got through.
  EXPECT_FALSE(inbox.next(100ms)) << "a dropped message reached the callback";
}

// A line nested 100,000 levels deep, well under the size cap, once ended the listener
// thread (and the program with it): it is refused, and the next launch is served.
TEST(SingleInstance, DeeplyNestedLinesAreRefusedAndTheNextLaunchIsServed) {
  TempDir tmp;
  auto primary = become_primary(in_dir(tmp.path() / "si"));
  ASSERT_TRUE(primary);
  Inbox inbox;
  primary->start(inbox.callback());

  // About 600,000 bytes for 100,000 levels, against 200,000 for the arrays below. Both shapes are
  // sent because objects and arrays may take different ways through a parser.
  std::string deep_objects;
  for (int i = 0; i < 100000; ++i) deep_objects += "{\"a\":";
  deep_objects += "1" + std::string(100000, '}');
  const std::string lines[] = {
      "{\"argv\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"cwd\":\"/\"}\n",
      "{\"x\":" + deep_objects + ",\"argv\":[\"prog\"],\"cwd\":\"/\"}\n",
  };
  // Sent one after the other to the same primary, so the second line also shows that the listener
  // survived the first. The failure text is cut to 12 characters to keep the log readable.
  for (const auto& line : lines) EXPECT_EQ(send_raw(primary->socket_path(), line), "") << line.substr(0, 12);

  auto later = SingleInstance::acquire(in_dir(tmp.path() / "si"), {"prog", "next"}, "/");
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_TRUE(later->forwarded());
  EXPECT_EQ(inbox.next(), (SecondLaunch{{"prog", "next"}, "/"}));
  EXPECT_FALSE(inbox.next(100ms)) << "a refused message reached the callback";
}

TEST(SingleInstance, ArgumentsTooLongForAMessageFailTheLaterLaunch) {
  TempDir tmp;
  auto options = in_dir(tmp.path() / "si");
  // The argument of 100 characters is over this cap by itself, whatever the rest of the message
  // adds.
  options.max_message_bytes = 64;
  auto primary = become_primary(options);
  ASSERT_TRUE(primary);
  primary->start([](SecondLaunch) {});
  auto later = SingleInstance::acquire(options, {"prog", std::string(100, 'x')}, "/");
  // The later launch must report an error here. Claiming to have forwarded would lose the user's
  // arguments without a word.
  ASSERT_FALSE(later.ok());
  EXPECT_NE(later.error().find("too long"), std::string::npos) << later.error();
}

TEST(SingleInstance, SilentPeerNeitherBlocksOthersNorStaysConnected) {
  TempDir tmp;
  auto options = in_dir(tmp.path() / "si");
  // Well below the 5 s that read_until_closed waits, so a cut-off by this timeout is seen before
  // the helper gives up.
  options.message_timeout = 300ms;
  auto primary = become_primary(options);
  ASSERT_TRUE(primary);
  Inbox inbox;
  primary->start(inbox.callback());

  const int silent = connect_to(primary->socket_path());
  ASSERT_GE(silent, 0);
  ::send(silent, "{\"argv\":", 8, MSG_NOSIGNAL);  // starts a message and never finishes it

  // Sent while the first connection is still open with half a message, which must not keep this
  // launch from being served.
  auto later = SingleInstance::acquire(options, {"prog", "b"}, "/");
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_EQ(inbox.next(), (SecondLaunch{{"prog", "b"}, "/"}));
  // Empty means closed without an answer. A connection the primary kept would give "<still open>"
  // instead.
  EXPECT_EQ(read_until_closed(silent), "") << "the silent peer was neither answered nor cut off";
  ::close(silent);
}

TEST(SingleInstance, StopRemovesTheSocketFile) {
  TempDir tmp;
  auto primary = become_primary(in_dir(tmp.path() / "si"));
  ASSERT_TRUE(primary);
  primary->start([](SecondLaunch) {});
  // Copied before the stop, so the check afterwards does not depend on what the object still
  // holds.
  const fs::path socket = primary->socket_path();
  ASSERT_TRUE(present(socket));
  primary->stop();
  EXPECT_FALSE(present(socket));
  primary->stop();  // idempotent
}

// Before a restart: the socket goes at once, the next launch becomes the primary, and the
// old object's later stop leaves the new primary's socket alone.
TEST(SingleInstance, ReleaseHandsThePlaceToTheNextLaunch) {
  TempDir tmp;
  const auto options = in_dir(tmp.path() / "si");
  auto old_primary = become_primary(options);
  ASSERT_TRUE(old_primary);
  old_primary->start([](SecondLaunch) {});
  // The object stays alive after giving up its place, unlike in the tests where the primary is
  // destroyed. That is what makes the later stop() possible.
  old_primary->release();
  EXPECT_FALSE(present(old_primary->socket_path()));

  auto next = become_primary(options);
  ASSERT_TRUE(next) << "the next launch did not become the primary";
  // The new socket has the same path as the old one, so a stop that removed by path alone would
  // cut the new primary off from later launches.
  old_primary->stop();
  EXPECT_TRUE(present(next->socket_path()));
}

TEST(SingleInstance, SignalSafeRemovalTakesOnlyOurSocketFile) {
  TempDir tmp;
  const auto options = in_dir(tmp.path() / "si");
  auto first = become_primary(options);
  ASSERT_TRUE(first);
  const fs::path socket = first->socket_path();

  // The file at the path is no longer the one this process created: it stays.
  ASSERT_EQ(::unlink(socket.c_str()), 0);
  // Another file now stands at the same path, so the removal must compare the file's identity with
  // the one it created and not trust the name.
  std::ofstream(socket) << "someone else's";
  // Takes no arguments, since a signal handler is not given the object. What it needs must be
  // recorded for the whole process when a primary is set up.
  remove_single_instance_socket_from_signal();
  EXPECT_TRUE(present(socket));
  fs::remove(socket);
  // The first primary has to give up its place before the same process can take it again below.
  first->stop();

  // A later primary of the same process is covered too.
  auto second = become_primary(options);
  ASSERT_TRUE(second);
  ASSERT_TRUE(present(socket));
  // Now the file is the one this process created, so it goes. This also shows that the record was
  // renewed for the second primary after the first one stopped.
  remove_single_instance_socket_from_signal();
  EXPECT_FALSE(present(socket));
}

}  // namespace
}  // namespace vexaro::fw
