/*
 * Serves files from a table of Brotli streams held in memory and names their content types. A
 * lookup finds the entry by binary search, inflates it with the recorded size as hint, and returns
 * the bytes only if the size agrees. The table holds spans, so the entries and the data they point
 * to must outlive it.
 */
#include "framework/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <utility>

namespace vexaro::fw {
namespace {

// Without a size hint a stream may inflate to this much; no file of the page comes near.
constexpr std::size_t kMaxUnhintedSize = std::size_t{256} << 20;

// With a hint, how far beyond it a stream may go before it counts as corrupt.
std::size_t output_limit(std::size_t size_hint) {
  if (size_hint == 0) return kMaxUnhintedSize;
  // The larger allowance wins: a hint of 1000 gives 66536 bytes, while a hint of 1 MiB gives 2
  // MiB. The two meet at 64 KiB.
  return std::max(size_hint * 2, size_hint + (std::size_t{64} << 10));
}

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Sorted by extension (lower case).
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kMimeTypes{{
    {"css", "text/css"},
    {"eot", "application/vnd.ms-fontobject"},
    {"gif", "image/gif"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"mjs", "text/javascript"},
    {"mp4", "video/mp4"},
    {"otf", "font/otf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
}};
// mime_type_for_path searches this table with lower_bound, which could miss rows if a new one were
// added out of order; this stops the build instead.
static_assert(std::is_sorted(kMimeTypes.begin(), kMimeTypes.end()));

}  // namespace

const AssetEntry* AssetTable::find(std::string_view path) const {
  // lower_bound yields the first entry not less than the path, which may be a different one, hence
  // the equality test after it. The entries must be sorted by path.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  if (it == entries_.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::string> AssetTable::lookup(std::string_view path) const {
  const AssetEntry* entry = find(path);
  if (!entry) return std::nullopt;
  auto bytes = brotli_decompress(entry->data, entry->size, entry->raw_size);
  // A stream that inflates to another size than the packer recorded is not the file.
  if (!bytes || bytes->size() != entry->raw_size) return std::nullopt;
  return bytes;
}

std::optional<std::string> brotli_decompress(const std::uint8_t* data, std::size_t size, std::size_t size_hint) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;

  const std::size_t limit = output_limit(size_hint);
  std::string out;
  // An accurate hint of 4096 or more makes the buffer fit at once. Without a hint it starts at
  // 4096 bytes and doubles as needed.
  out.resize(std::min(limit, std::max<std::size_t>(size_hint, 4096)));
  std::size_t written = 0;

  const std::uint8_t* next_in = data;
  std::size_t available_in = size;
  for (;;) {
    // Recomputed on each pass, because resizing may move the buffer; `written` is the offset that
    // stays valid.
    std::uint8_t* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + written;
    std::size_t available_out = out.size() - written;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    written = out.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean this is not one bare stream.
        if (available_in != 0) return std::nullopt;
        // Cuts off the unused tail, so the string's size is the true decompressed size.
        out.resize(written);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // The buffer already has its largest permitted size and the stream still wants more, so it
        // is given up here. Below the limit the buffer grows, and the decoder resumes with its
        // input position kept in next_in and available_in.
        if (out.size() >= limit) return std::nullopt;
        out.resize(std::min(limit, out.size() * 2));
        continue;
      // All the input was passed in at the start, so there is nothing more to supply.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

std::string_view mime_type_for_path(std::string_view path) {
  const auto slash = path.rfind('/');
  // Only the last path segment is searched for a dot: "/v1.2/readme" has no extension, rather than
  // "2/readme".
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot + 1));
    // The unsigned char parameter matters: tolower is undefined for negative values other than
    // EOF, which a plain char may hold.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    auto it = std::lower_bound(kMimeTypes.begin(), kMimeTypes.end(), ext,
                               [](const auto& row, const std::string& e) { return row.first < e; });
    if (it != kMimeTypes.end() && it->first == ext) return it->second;
  }
  return "application/octet-stream";
}

}  // namespace vexaro::fw
