/*
 * Maps a file extension to its Content-Type by scanning a constant table from top to bottom, and
 * falls back to octet-stream when no row matches. The comparison is exact, so the extension must
 * come lower-cased and without its dot: "png" finds image/png, while "PNG" and ".png" both end as
 * octet-stream.
 */
#include "support/mime_types.h"

#include <array>

namespace vexaro {
namespace {

struct MimeRow {
  std::string_view extension;
  std::string_view content_type;
};

// The size must equal the number of rows: too small does not compile, and too large leaves empty
// rows at the end that would answer an empty extension with an empty type.
constexpr std::array<MimeRow, 34> kMimeTypes = {{
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"webmanifest", "application/json; charset=utf-8"},
    {"wasm", "application/wasm"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"hdr", "image/vnd.radiance"},
    {"exr", "image/aces"},
    {"ktx2", "image/ktx2"},
    {"glb", "model/gltf-binary"},
    {"gltf", "model/gltf+json"},
    {"ttf", "font/ttf"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"webm", "video/webm"},
    {"mov", "video/quicktime"},
    {"txt", "text/plain; charset=utf-8"},
    // Listed so the table says where they go; the same as no row.
    {"ply", "application/octet-stream"},
    {"splat", "application/octet-stream"},
    {"spz", "application/octet-stream"},
    {"sog", "application/octet-stream"},
    {"ksplat", "application/octet-stream"},
    {"obj", "application/octet-stream"},
}};

}  // namespace

std::string mime_for_lowercase_extension(std::string_view extension) {
  for (const auto& row : kMimeTypes)
    if (row.extension == extension) return std::string(row.content_type);
  return std::string(OCTET_STREAM);
}

}  // namespace vexaro
