// The preview media origin's reader of a request head. What it accepts is written out
// again as a request head and read back to the same request; its Range holds only tabs
// and visible ASCII.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "preview/media_origin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vexaro::preview::parse_media_request;
  const std::string_view head(reinterpret_cast<const char*>(data), size);
  const auto request = parse_media_request(head);
  if (!request) return 0;
  FUZZ_CHECK(!request->method.empty() && request->method.find(' ') == std::string::npos);
  FUZZ_CHECK(!request->target.empty());
  if (request->range)
    for (char c : *request->range) FUZZ_CHECK(c == '\t' || (c >= 0x20 && c < 0x7f));

  std::string again = request->method + " " + request->target + " HTTP/1.1\r\n";
  if (request->host) again += "Host: " + *request->host + "\r\n";
  if (request->range) again += "Range: " + *request->range + "\r\n";
  again += "\r\n";
  const auto reread = parse_media_request(again);
  FUZZ_CHECK(reread.has_value());
  FUZZ_CHECK(reread->method == request->method);
  FUZZ_CHECK(reread->target == request->target);
  FUZZ_CHECK(reread->host == request->host);
  FUZZ_CHECK(reread->range == request->range);
  return 0;
}
