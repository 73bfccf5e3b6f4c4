#pragma once
// The server of the vexaro-quicklook scheme: the player bundle's files, and the file each
// preview tab shows, with single byte ranges. It serves files only: no listing, no writing.
// Bodies are read from the file in bounded chunks, never held whole in memory.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/schemes.h"
#include "preview/previewable.h"
#include "support/mime_types.h"

namespace vexaro::preview {

inline constexpr std::string_view PREVIEW_SCHEME = "vexaro-quicklook";
inline constexpr std::string_view PREVIEWED_PREFIX = "/__previewed__/";

// What one request of the scheme carries to the thread that answers it.
struct PreviewRequest {
  std::string webview_label;
  std::string path;                  // as received (still percent-encoded), no query; "/" when empty
  std::optional<std::string> range;  // the first Range header, when all its bytes are tabs or visible ASCII
};

// The request as the scheme handler receives it, reduced to what the server looks at.
PreviewRequest preview_request_from(const fw::SchemeRequest& request);

// The path of a URL without query and fragment, still percent-encoded; "/" when empty.
std::string request_path_of(std::string_view uri);

// Every "%" followed by two hexadecimal digits becomes that byte; anything else stays.
// Bytes that are not UTF-8 become U+FFFD.
std::string decode_request_path(std::string_view raw);

// The bytes to send of a file of `size` bytes for a Range header value; none means the
// whole file with 200 (no range, a malformed one, a list, one that cannot be satisfied,
// an empty file).
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive
};
std::optional<ByteRange> decide_byte_range(const std::optional<std::string>& range, std::uint64_t size);

// Content-Type by extension. None for no extension; octet-stream for the empty one.
std::optional<std::string> mime_for_extension(const std::optional<std::string>& extension);
// The table lookup of an extension already lower-cased (the one table, in support).
using vexaro::mime_for_lowercase_extension;
// The Content-Type of a file path by its extension (ASCII case ignored); octet-stream
// for none, an empty one or one that is not UTF-8.
std::string mime_for_path(const std::filesystem::path& path);
// True for the types WebKitGTK's media stack plays (video/…, audio/…).
bool is_media_type(std::string_view content_type);

// Status 404, no headers, empty body.
fw::SchemeResponse not_found_response();

// The answer for an open file: 206 with the range's bytes or 200 with the whole file,
// streamed from the file. Header order: Content-Type, Content-Length, Content-Range
// (206 only), Accept-Ranges. None when the file cannot be read (already logged).
std::optional<fw::SchemeResponse> file_response(const std::filesystem::path& path, const std::string& content_type,
                                                const std::optional<std::string>& range);

// Answers one request (on the request's own worker).
fw::SchemeResponse serve_preview_request(PreviewState& previews, const PreviewRequest& request);

}  // namespace vexaro::preview
