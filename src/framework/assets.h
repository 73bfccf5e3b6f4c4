#pragma once
// The main window's page, carried inside the program: each file of the page's build
// output stored as one bare Brotli stream under its absolute path ("/index.html").
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vexaro::fw {

struct AssetEntry {
  std::string_view path;        // "/assets/index-abc123.js"
  const std::uint8_t* data;     // Brotli stream
  std::size_t size;             // compressed size
  std::size_t raw_size;         // size after decompression
};

class AssetTable {
 public:
  AssetTable() = default;
  AssetTable(std::span<const AssetEntry> entries, std::span<const std::string_view> script_hashes)
      : entries_(entries), script_hashes_(script_hashes) {}

  // The decompressed bytes of the entry with exactly this path, or none.
  std::optional<std::string> lookup(std::string_view path) const;
  const AssetEntry* find(std::string_view path) const;
  std::span<const AssetEntry> entries() const { return entries_; }
  // Content-security-policy hashes ("'sha256-…'") of the page's scripts.
  std::span<const std::string_view> script_hashes() const { return script_hashes_; }

 private:
  std::span<const AssetEntry> entries_;  // sorted by path
  std::span<const std::string_view> script_hashes_;
};

// Decompresses one bare Brotli stream; none when it is not a valid stream.
std::optional<std::string> brotli_decompress(const std::uint8_t* data, std::size_t size, std::size_t size_hint = 0);

// The content type served for a path, by its extension (module scripts need the
// JavaScript type). Unknown extensions get "application/octet-stream".
std::string_view mime_type_for_path(std::string_view path);

}  // namespace vexaro::fw
