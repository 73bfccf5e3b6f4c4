#pragma once
// Unpacking an update package (a gzip-compressed tar archive) into a fresh directory.
// Only directories and regular files are unpacked; an entry of any other kind (symbolic
// or hard link, device, pipe), a name that is absolute or climbs out with "..", or a
// package larger than the limits refuses the whole package. Modes are reduced to 0755
// or 0644; owners, ACLs, extended attributes and flags are never restored.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace vexaro::fw::updater {

struct ExtractLimits {
  std::uint64_t max_total_bytes = std::uint64_t{2} << 30;
  std::size_t max_entries = 100'000;
};

// Unpacks `package` into `into`, an empty directory that exists. On failure `into` may
// hold part of the package; the caller removes it.
Result<void> extract_package(std::string_view package, const std::filesystem::path& into,
                             const ExtractLimits& limits = {});

// The entry name as a clean relative path ("./bin/x" -> "bin/x"; "./" -> ""), or none
// when it is absolute or has a ".." component.
std::optional<std::string> clean_entry_name(std::string_view name);

}  // namespace vexaro::fw::updater
