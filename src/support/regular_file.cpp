#include "support/regular_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/unique_fd.h"

namespace vexaro {
namespace {

template <class Buffer>
std::optional<Buffer> read_bounded(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading must not wait for a writer; regular files
  // ignore the flag. O_NOCTTY: a terminal never becomes ours by being read.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::nullopt;
  Buffer out(static_cast<std::size_t>(st.st_size), 0);
  std::size_t off = 0;
  for (;;) {
    if (off == out.size()) {
      // The file may have grown since fstat; one more byte says whether it did.
      char probe;
      const ssize_t n = ::read(fd.get(), &probe, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      if (out.size() >= max_bytes) return std::nullopt;
      out.push_back(static_cast<typename Buffer::value_type>(probe));
      ++off;
      continue;
    }
    const ssize_t n = ::read(fd.get(), out.data() + off, out.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) {
      out.resize(off);  // shrank since fstat
      break;
    }
    off += static_cast<std::size_t>(n);
  }
  return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  return read_bounded<std::vector<std::uint8_t>>(path, max_bytes);
}

std::optional<std::string> read_regular_text_file(const std::filesystem::path& path, std::size_t max_bytes) {
  return read_bounded<std::string>(path, max_bytes);
}

}  // namespace vexaro
