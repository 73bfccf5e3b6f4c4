#pragma once
// Reading a file body whose length was announced before it is sent: in bounded pieces
// with pread, never through a memory map (a map of a file that someone else truncates
// ends the program with SIGBUS when the missing pages are touched). Standard library
// only, so the previewer links it too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/result.h"

namespace vexaro {

// The largest piece read at once.
inline constexpr std::size_t FILE_BODY_CHUNK = 64 * 1024;

// The error of a file that ends before the announced length.
inline constexpr std::string_view FILE_GOT_SHORTER = "the file got shorter while it was sent";

// Reads the next piece of a body: at most `max` (and FILE_BODY_CHUNK) bytes at `offset`
// of `fd`, never more than the `remaining` bytes of the body. 0 only when nothing
// remains; a file that ends early fails with FILE_GOT_SHORTER, a read error with the
// system's text.
Result<std::size_t> read_file_body(int fd, std::uint64_t offset, std::uint64_t remaining, char* buffer,
                                   std::size_t max);

}  // namespace vexaro
