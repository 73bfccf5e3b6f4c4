/*
 * Reads one piece of a body at an explicit offset, leaving the descriptor's own position alone.
 */
#include "support/file_body.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "support/unicode.h"

namespace vexaro {

Result<std::size_t> read_file_body(int fd, std::uint64_t offset, std::uint64_t remaining, char* buffer,
                                   std::size_t max) {
  if (remaining == 0 || max == 0) return std::size_t{0};
  // With max 100000 and 10 bytes remaining, 10 are requested. pread may return fewer, so callers
  // advance by the returned count.
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>({max, FILE_BODY_CHUNK, remaining}));
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error(to_valid_utf8(std::strerror(errno)));
    if (n == 0) return make_error(std::string(FILE_GOT_SHORTER));
    return static_cast<std::size_t>(n);
  }
}

}  // namespace vexaro
