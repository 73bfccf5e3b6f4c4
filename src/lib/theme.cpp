/*
 * Finds, reads and saves the light or dark choice. ThemeFile::save numbers a choice and queues its
 * word; once that write succeeds, set_app_theme passes the number to apply_in_order, which changes
 * the display.
 */
#include "lib/theme.h"

#include "framework/platform.h"
#include "support/app_dirs.h"
#include "support/regular_file.h"
#include "support/unicode.h"

namespace vexaro::lib {

std::optional<std::filesystem::path> theme_file_path() {
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "theme.txt";
}

bool read_theme_is_dark(const std::optional<std::filesystem::path>& path) {
  if (!path) return false;
  const auto text = read_regular_text_file(*path, MAX_THEME_FILE_BYTES);
  if (!text || !is_valid_utf8(*text)) return false;
  return trim_unicode_whitespace(*text) == "dark";
}

ThemeFile::ThemeFile(std::optional<std::filesystem::path> path) {
  if (path) writer_ = std::make_unique<StateFileWriter>(std::move(*path));
}

ThemeFile::Saving ThemeFile::save(bool dark) {
  std::lock_guard lock(mutex_);
  // Numbering and submitting share one lock, so numbers follow the order of submission.
  Saving saving{++saved_, std::nullopt};
  if (writer_) saving.written = writer_->submit(dark ? "dark" : "light");
  return saving;
}

void ThemeFile::apply_in_order(std::uint64_t order, const std::function<void()>& apply) {
  std::lock_guard lock(mutex_);
  // If save 2 is applied first, save 1 is dropped when it arrives.
  if (order <= applied_) return;
  applied_ = order;
  // Runs with the mutex held, so apply must not call back into this object.
  apply();
}

Result<void> set_app_theme(fw::App& app, ThemeFile& file, const std::string& theme) {
  const bool dark = theme == "dark";
  const auto saving = file.save(dark);
  if (saving.written)
    if (auto written = saving.written->get(); !written) return written;
  file.apply_in_order(saving.order, [&] { app.platform().set_dark_theme(dark); });
  return ok();
}

}  // namespace vexaro::lib
