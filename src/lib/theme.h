#pragma once
// The saved light or dark theme, "theme.txt" in the application-data directory.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/app.h"
#include "support/result.h"
#include "support/state_file_writer.h"

namespace vexaro::lib {

// The path of theme.txt, or none when the application-data directory cannot be resolved.
std::optional<std::filesystem::path> theme_file_path();

// The largest theme.txt read: the word with some white space around it.
inline constexpr std::size_t MAX_THEME_FILE_BYTES = 64;

// The reading rule: dark only when the whole file, trimmed of Unicode white space, is
// exactly "dark"; a missing, unreadable or non-UTF-8 file (or no path) is light, and so
// is anything but a regular file and a file larger than MAX_THEME_FILE_BYTES.
bool read_theme_is_dark(const std::optional<std::filesystem::path>& path);

// theme.txt as the set_app_theme command keeps it (managed state): words are saved by a
// background writer of the file's own, and applied in the order they were saved.
class ThemeFile {
 public:
  explicit ThemeFile(std::optional<std::filesystem::path> path);

  struct Saving {
    std::uint64_t order = 0;
    std::optional<StateFileWriter::Written> written;  // none without a path
  };
  // Hands the word for `dark` to the writer and returns at once.
  Saving save(bool dark);
  // Runs `apply` unless the theme of a later save has been applied already.
  void apply_in_order(std::uint64_t order, const std::function<void()>& apply);

 private:
  std::unique_ptr<StateFileWriter> writer_;
  std::mutex mutex_;
  std::uint64_t saved_ = 0;    // the order of the last save
  std::uint64_t applied_ = 0;  // the order of the last theme applied
};

// The set_app_theme command's body: saves "dark" or "light" (no line end) when there is a
// path, waits until the word is on disk, then applies it. A failed write leaves the
// current theme and returns the error. It waits for the disk: never on the main thread.
Result<void> set_app_theme(fw::App& app, ThemeFile& file, const std::string& theme);

}  // namespace vexaro::lib
