#pragma once
// open-tabs.json: the product tabs that come back, asleep, after a restart.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexaro::fw {
class App;
}

namespace vexaro::tabs {

struct PersistedTab {
  std::string url;
  std::string title;
  std::string product_type;
  bool operator==(const PersistedTab&) const = default;
};

std::optional<std::filesystem::path> open_tabs_path();

// The file's exact text: pretty JSON with two-space indentation, "[]" when empty, no
// line break at the end.
std::string serialize_saved_tabs(const std::vector<PersistedTab>& tabs);

// The strict reader: an array of {"url","title","product_type"} objects (other keys
// ignored, a repeated key refused) or of three-text arrays. None when anything is off.
std::optional<std::vector<PersistedTab>> parse_saved_tabs(std::string_view text);

// Reads the file; none when there is no usable file.
std::optional<std::vector<PersistedTab>> read_saved_tabs(const std::optional<std::filesystem::path>& path);

// Writes the current model (preview tabs left out). Silent on failure. Saves taken
// later always win over earlier ones still being written.
void save_open_tabs(fw::App& app);

}  // namespace vexaro::tabs
