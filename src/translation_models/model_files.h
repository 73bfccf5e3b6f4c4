#pragma once
// Model files: where they may come from, how they are unpacked and checked, and how they
// are kept on disk.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "support/url.h"

namespace vexaro::translation_models {

// The largest compressed download and the largest decompressed (or cached) file accepted;
// a file of exactly the limit is accepted.
inline constexpr std::size_t MAX_MODEL_DOWNLOAD_BYTES = 67'108'864;  // 64 MiB
inline constexpr std::size_t MAX_MODEL_BYTES = 100'663'296;          // 96 MiB

inline constexpr const char* kRefusedModelFile = "The translation model registry named a file this app will not fetch";
inline constexpr const char* kTooLarge = "The translation model is larger than this app will load";

// The model store: its host (a host name, or host:port) and its bucket, the first path
// segment of every store URL.
struct StoreLocation {
  std::string host;
  std::string bucket;

  // "https://" host "/" bucket "/db/models.json".
  std::string model_list_url() const;
  // "/" bucket "/models/": every model file's path begins with it.
  std::string model_path_prefix() const;
  // The host without a port, as a parsed URL's host reads.
  std::string host_name() const;
};

// Joins the list's baseUrl and a file's path and accepts the result only on the store, over
// https, under the models prefix. A path with "..", a backslash or a leading "/" is
// refused before joining; "%2e" counts as a dot.
Result<Url> model_file_url(const StoreLocation& store, std::string_view base_url, std::string_view path);

// Whether the URL a download ended on (after redirects) may be accepted.
bool is_allowed_model_url(const StoreLocation& store, const Url& url);
bool is_allowed_model_url(const StoreLocation& store, std::string_view url);

// Decodes the first gzip member of `bytes` (header, deflate data, CRC-32 and length all
// checked); bytes after it are ignored. Output beyond MAX_MODEL_BYTES fails with kTooLarge.
Result<std::vector<std::uint8_t>> gunzip_model(std::span<const std::uint8_t> bytes,
                                               std::size_t max_output = MAX_MODEL_BYTES);

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);
// Two lower-case hexadecimal digits per byte, no separators.
std::string to_hex_lower(std::span<const std::uint8_t> bytes);
// Same length and equal once ASCII upper-case letters are lowered.
bool hex_digest_matches(std::string_view expected, std::string_view actual);

// The path with its extension replaced by "partial", or ".partial" appended when the
// file name has none.
std::filesystem::path with_partial_extension(const std::filesystem::path& path);

// The file system's text for an error: "Permission denied (os error 13)".
std::string os_error_text(int err);

// Writes `bytes` to `temp` (created or truncated, never followed through a symbolic link),
// flushes it to disk, renames it onto `target` and flushes the directory, so a crash
// leaves the old file or the new one, never a torn one. A failure leaves `temp` behind.
Result<void> write_durably(const std::filesystem::path& target, const std::filesystem::path& temp,
                           std::span<const std::uint8_t> bytes);
// The same through a temporary file of a unique name in the target's directory, removed
// on failure; for files that several writers may replace at once.
Result<void> write_durably(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// Keeps a downloaded model list as the cache file `path` (registry.json), its directory
// created when missing; durably, through a temporary file of a unique name, since
// several requests may store the list at once.
Result<void> store_registry_cache(const std::filesystem::path& path, std::span<const std::uint8_t> list);
// Keeps a checked model file at `path` in the cache, its directory created when missing;
// durably, through "<path>.partial" (the requests for one file take turns).
Result<void> store_model_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace vexaro::translation_models
