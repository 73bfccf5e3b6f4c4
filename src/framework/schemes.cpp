/*
 * Supplies the pieces of an answer to a custom-scheme request: bounded body reads, the body
 * length, the header list, the reason phrase and the packed assets. serve_asset builds complete
 * in-memory responses, while the other functions take a response or a source that a handler made.
 * Length and headers are linked, since response_headers gets its Content-Length from
 * response_length. No state is kept between calls.
 */
#include "framework/schemes.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "framework/app.h"

namespace vexaro::fw {

Result<std::size_t> read_body_chunk(BodySource& source, char* buffer, std::size_t capacity) {
  const std::size_t max = std::min(capacity, kBodyChunkSize);
  auto n = source.read(buffer, max);
  if (!n) return n;
  // The count comes from the source itself; one above `max` would make the caller take bytes past
  // what the buffer was offered for.
  if (*n > max) return make_error("the body source returned more than it was asked for");
  return n;
}

std::optional<std::uint64_t> response_length(const SchemeResponse& response) {
  if (response.source) return response.source->length();
  return response.body.size();
}

HeaderList response_headers(const SchemeResponse& response) {
  HeaderList headers = response.headers;
  if (response.exact_headers) return headers;
  // Field names compare without regard to case, so a handler's "content-type" suppresses the
  // default. The casts matter because std::tolower is undefined for negative char values.
  auto has = [&](std::string_view name) {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) {
      return std::equal(h.first.begin(), h.first.end(), name.begin(), name.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
      });
    });
  };
  if (!has("content-type")) headers.emplace_back("Content-Type", response.content_type);
  if (const auto length = response_length(response); length && !has("content-length"))
    headers.emplace_back("Content-Length", std::to_string(*length));
  return headers;
}

std::string_view status_reason(int status) {
  static constexpr std::array<std::pair<int, std::string_view>, 12> kReasons{{
      {200, "OK"},
      {204, "No Content"},
      {206, "Partial Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {304, "Not Modified"},
      {400, "Bad Request"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {416, "Range Not Satisfiable"},
      {500, "Internal Server Error"},
  }};
  for (const auto& [code, reason] : kReasons)
    if (code == status) return reason;
  return "Error";
}

SchemeResponse serve_asset(const AssetTable& assets, std::string_view uri, std::string_view path) {
  const SchemeResponse not_found{404, "text/plain", "not found", {}, nullptr, false};
  // The trailing slash keeps out a URI whose host merely begins with the origin's text.
  const std::string origin = std::string(kAssetOrigin) + "/";
  if (uri.substr(0, origin.size()) != origin) return not_found;
  // The content type is also derived from `lookup`, so an empty path is typed as /index.html.
  const std::string lookup = path.empty() || path == "/" ? std::string("/index.html") : std::string(path);
  auto bytes = assets.lookup(lookup);
  if (!bytes) return not_found;
  return SchemeResponse{200, std::string(mime_type_for_path(lookup)), std::move(*bytes), {}, nullptr, false};
}

}  // namespace vexaro::fw
