#pragma once
// Reading a file that the program keeps for itself (state files, cached models) when
// something else may have put anything at its path: only a regular file is read (a
// FIFO, a device, a directory or a socket reads as no file, and opening one never
// waits), and only up to a size that fits the file's format.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vexaro {

// The whole content of a regular file (symbolic links followed) of at most `max_bytes`;
// none when it cannot be opened or read, is not a regular file, or is larger.
std::optional<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// The same as text (the bytes unchanged).
std::optional<std::string> read_regular_text_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace vexaro
