#include "lib/theme.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "support/app_dirs.h"
#include "support/atomic_file.h"
#include "support/unicode.h"

namespace vexaro::lib {

std::optional<std::filesystem::path> theme_file_path() {
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "theme.txt";
}

bool read_theme_is_dark(const std::optional<std::filesystem::path>& path) {
  if (!path) return false;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*path, ec)) return false;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return false;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !is_valid_utf8(text)) return false;
  return trim_unicode_whitespace(text) == "dark";
}

Result<void> set_app_theme(fw::App& app, const std::string& theme, const std::optional<std::filesystem::path>& path) {
  const bool dark = theme == "dark";
  if (path) {
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);  // an error shows in the write
    if (auto written = write_file_atomically(*path, dark ? "dark" : "light"); !written) return written;
  }
  app.platform().set_dark_theme(dark);
  return ok();
}

}  // namespace vexaro::lib
