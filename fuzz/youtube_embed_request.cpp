// The video-embed host's answer to the bytes of one read. Every answer is a complete
// HTTP/1.1 response whose Content-Length is its body's; a page is served only for GET or
// HEAD of /youtube-embed with a well-formed video id, and carries nothing else of the
// request. The query reader on the same bytes (query, line feed, name) returns a value
// that stands in the query after its name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "youtube_embed/youtube_embed.h"

namespace {

using namespace vexaro::youtube_embed;

bool is_video_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

void check_answer(std::string_view request, const std::string& answer) {
  const auto head_end = answer.find("\r\n\r\n");
  FUZZ_CHECK(head_end != std::string::npos);
  const std::string_view head = std::string_view(answer).substr(0, head_end);
  const std::string_view body = std::string_view(answer).substr(head_end + 4);
  FUZZ_CHECK(head.substr(0, 9) == "HTTP/1.1 ");
  const std::string_view code = head.substr(9, 3);
  FUZZ_CHECK(code == "200" || code == "400" || code == "404" || code == "405");
  const std::string length_line = "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  FUZZ_CHECK(head.find(length_line) != std::string_view::npos);
  if (code != "200") return;

  // Only GET and HEAD of the embed path on a loopback host get here.
  FUZZ_CHECK(request.find("GET") != std::string_view::npos || request.find("HEAD") != std::string_view::npos);
  FUZZ_CHECK(request.find("/youtube-embed") != std::string_view::npos);
  if (body.empty()) return;  // HEAD
  const std::string_view prefix = "https://www.youtube-nocookie.com/embed/";
  const auto at = body.find(prefix);
  FUZZ_CHECK(at != std::string_view::npos);
  const std::string_view id = body.substr(at + prefix.size(), 11);
  FUZZ_CHECK(id.size() == 11);
  for (char c : id) FUZZ_CHECK(is_video_id_char(c));
  const bool autoplay = body.find("&autoplay=1\"") != std::string_view::npos;
  FUZZ_CHECK(body == youtube_embed_page(id, autoplay));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_answer(bytes, answer_request(bytes));

  const auto line_end = bytes.find('\n');
  const std::string_view query = bytes.substr(0, line_end);
  const std::string_view name = line_end == std::string_view::npos ? std::string_view() : bytes.substr(line_end + 1);
  if (const auto value = query_param(query, name)) {
    FUZZ_CHECK(value->find('&') == std::string_view::npos);
    const std::string piece = value->empty() ? std::string(name) : std::string(name) + "=" + std::string(*value);
    FUZZ_CHECK(query.find(piece) != std::string_view::npos);
  }
  return 0;
}
