#pragma once
// open-tabs.json: the product tabs that come back, asleep, after a restart.
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/state_file_writer.h"
#include "tabs/model.h"

namespace vexaro::tabs {

std::optional<std::filesystem::path> open_tabs_path();

// The tabs the file keeps of a model: every tab but the previews, in strip order.
std::vector<PersistedTab> persisted_tabs(const TabsSnapshot& snapshot);

// The file's exact text: pretty JSON with two-space indentation, "[]" when empty, no
// line break at the end.
std::string serialize_saved_tabs(const std::vector<PersistedTab>& tabs);

// The strict reader: an array of {"url","title","product_type"} objects (other keys
// ignored, a repeated key refused) or of three-text arrays. None when anything is off.
std::optional<std::vector<PersistedTab>> parse_saved_tabs(std::string_view text);

// The largest open-tabs.json read: thousands of tabs with long addresses fit.
inline constexpr std::size_t MAX_SAVED_TABS_BYTES = std::size_t{4} << 20;

// Reads the file; none when there is no usable file: missing, unreadable, not a regular
// file (a FIFO, a device, a directory), larger than MAX_SAVED_TABS_BYTES, or malformed.
std::optional<std::vector<PersistedTab>> read_saved_tabs(const std::optional<std::filesystem::path>& path);

// The file kept in step with the model: observe() hands the tabs of every change the file
// follows to a background writer of the file's own, which puts the newest on disk; what is
// pending is written when this goes (with the application object, at exit). Failures are
// silent.
class SavedTabsFile {
 public:
  explicit SavedTabsFile(std::filesystem::path path) : writer_(std::move(path)) {}

  void observe(const TabsChange& change);
  // Waits until the tabs last handed over are on disk (or their write has failed).
  void wait_written();

 private:
  StateFileWriter writer_;
  std::mutex mutex_;
  std::optional<StateFileWriter::Written> last_;
};

}  // namespace vexaro::tabs
