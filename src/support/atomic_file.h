#pragma once
// Rewriting a file so that a reader sees either the old or the new contents, never a torn
// write: temporary file in the same directory, flushed, renamed over the target.
#include <filesystem>
#include <string_view>

#include "support/result.h"

namespace vexaro {

// Writes `bytes` to `target` atomically. Errors carry the operating system's text.
// `mode` applies to a newly created file.
Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                   unsigned mode = 0644);

}  // namespace vexaro
