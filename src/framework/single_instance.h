#pragma once
// One running instance per user. The first launch becomes the primary and listens on a
// Unix socket; a later launch hands its arguments and working directory to the primary
// and exits. Plain POSIX: usable before the toolkit is initialised, no event loop needed.
//
// Files: a private directory, $XDG_RUNTIME_DIR/<app id>/, or /tmp/<app id>-<uid>/ when
// XDG_RUNTIME_DIR is unset or not a directory of ours. The directory must be a real
// directory (not a symbolic link) owned by this user with mode 0700, else the launch is
// refused. It holds "instance.sock" (mode 0600) and "instance.lock", which serialises
// launches with flock(2) so two simultaneous launches cannot both become the primary.
//
// Wire format: the later launch sends one line, a JSON object
//   {"argv":[TEXT, ...],"cwd":TEXT}
// where each TEXT is a JSON string when its bytes are valid UTF-8 and otherwise an array
// of its byte values (integers 0-255), so every argument survives as it was given. The
// primary answers "ok\n" and closes. It checks the peer's uid (SO_PEERCRED) before
// reading, caps a message at `max_message_bytes` and drops a peer that has not finished
// its message within `message_timeout`; peers are served side by side, each against its
// own deadline.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "support/app_dirs.h"
#include "support/result.h"

namespace vexaro::fw {

// A later launch as the primary receives it.
struct SecondLaunch {
  std::vector<std::string> argv;  // program path first
  std::string cwd;                // the later launch's working directory
  bool operator==(const SecondLaunch&) const = default;
};

struct SingleInstanceOptions {
  std::string app_id{kAppIdentifier};  // names the directory; one path component
  // Use this directory instead of the per-user default; same checks, created when missing.
  std::optional<std::filesystem::path> directory;
  std::size_t max_message_bytes = std::size_t{1} << 20;
  std::chrono::milliseconds message_timeout{2000};
};

class SingleInstance;

// The outcome of `SingleInstance::acquire`: this process is the primary, or its launch
// has been handed to the running primary and the process should exit with status 0.
class Acquisition {
 public:
  bool forwarded() const { return !primary_; }
  std::unique_ptr<SingleInstance> take_primary() && { return std::move(primary_); }

 private:
  friend class SingleInstance;
  explicit Acquisition(std::unique_ptr<SingleInstance> primary) : primary_(std::move(primary)) {}
  std::unique_ptr<SingleInstance> primary_;
};

class SingleInstance {
 public:
  // Becomes the primary, or forwards `argv` (program path first) and `cwd` to the running
  // primary. A socket left behind by a primary that died is removed and replaced. Fails
  // when the directory is refused or a live primary does not take the launch.
  static Result<Acquisition> acquire(const SingleInstanceOptions& options, const std::vector<std::string>& argv,
                                     const std::string& cwd);

  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();  // stop()

  // Starts the listener thread; later launches wait in the socket's queue until then.
  // `on_launch` runs on the listener thread, once per accepted launch: hand the work to
  // the main thread and return. Only the first call has an effect.
  void start(std::function<void(SecondLaunch)> on_launch);

  // Wakes and joins the listener, closes the socket and removes the socket file.
  // Idempotent. Call it from the thread that owns this object, never from `on_launch`.
  void stop();

  // Removes the socket file now, without waiting for the listener, so that the next
  // launch becomes the primary itself (used right before the program re-executes itself).
  // Safe from any thread. The listening socket is close-on-exec.
  void release();

  const std::filesystem::path& directory() const { return directory_; }
  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  SingleInstance(std::filesystem::path directory, std::filesystem::path socket_path, int listen_fd, int wake_fd,
                 dev_t socket_dev, ino_t socket_ino, const SingleInstanceOptions& options);
  void serve(const std::function<void(SecondLaunch)>& on_launch);
  void remove_socket_file();

  std::filesystem::path directory_;
  std::filesystem::path socket_path_;
  int listen_fd_;
  int wake_fd_;
  dev_t socket_dev_;  // identity of the socket file we created: never remove someone else's
  ino_t socket_ino_;
  std::size_t max_message_bytes_;
  std::chrono::milliseconds message_timeout_;
  std::thread listener_;
  bool started_ = false;
  std::mutex file_mutex_;
  bool owns_file_ = true;  // guarded by file_mutex_
};

// Removes the socket file of this process's primary, if there is one and the file is still
// the one it created. Async-signal-safe (lstat and unlink on a path prepared in advance):
// for a SIGINT/SIGTERM handler that then ends the process.
void remove_single_instance_socket_from_signal() noexcept;

// The message format, exposed for tests.
namespace single_instance_wire {
std::string encode(const SecondLaunch& launch);  // one line of JSON, without the line end
Result<SecondLaunch> decode(std::string_view message);
}  // namespace single_instance_wire

}  // namespace vexaro::fw
