/*
 * Replaces a file's contents through a hidden sibling file that takes the target's place in one
 * rename. The order is fixed: mode, bytes, flush and close all come before the rename, and the
 * directory is flushed last.
 */
#include "support/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vexaro {
namespace {
Error os_error(int err) { return make_error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"); }
}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes, unsigned mode) {
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  // mkostemp overwrites the six X in place, so from here on tmpl holds the real name.
  std::string tmpl = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  // The error number comes in as a value because close and unlink may change errno.
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return Result<void>(os_error(err));
  };
  if (fchmod(fd, mode) != 0) return fail(errno);
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    off += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    // close is not repeated after it failed, so `fail` cannot be used here.
    int err = errno;
    ::unlink(tmpl.c_str());
    return os_error(err);
  }
  if (std::rename(tmpl.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return os_error(err);
  }
  // Make the rename itself durable.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    fsync(dfd);
    ::close(dfd);
  }
  return ok();
}

}  // namespace vexaro
