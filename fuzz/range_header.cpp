// The preview scheme's Range header and request paths. The first eight bytes are the
// file's size, the rest the header value and, after a line end, the URI. A range given is inside the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "check.h"
#include "preview/server.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint64_t file_size = 0;
  if (size >= sizeof file_size) {
    std::memcpy(&file_size, data, sizeof file_size);
    data += sizeof file_size;
    size -= sizeof file_size;
    // Mostly small files, where every edge is reachable; now and then a huge one.
    if ((file_size & 0xff) != 0xff) file_size %= 4096;
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto line_end = text.find('\n');
  const std::string header(text.substr(0, line_end));
  const std::string uri(line_end == std::string_view::npos ? text : text.substr(line_end + 1));

  if (auto range = vexaro::preview::decide_byte_range(header, file_size)) {
    FUZZ_CHECK(range->start <= range->end);
    FUZZ_CHECK(range->end < file_size);
  }
  (void)vexaro::preview::decode_request_path(vexaro::preview::request_path_of(uri));
  return 0;
}
