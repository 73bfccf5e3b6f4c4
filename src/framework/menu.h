#pragma once
// Menus as data: the application's menu bar and popup menus are built from these and
// every choice reaches the one menu-event handler by the item's id.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexaro::fw {

struct MenuItem {
  enum class Kind {
    Custom,     // id, label, optional accelerator
    Separator,
    Submenu,    // label, children
    About,      // the toolkit's about box for the application
    Quit,
    Paste,      // pastes into the page that has the focus
    Minimize,
  };
  Kind kind = Kind::Custom;
  std::string id;
  std::string label;
  // "Ctrl+O", "Ctrl+Shift+B", "Ctrl+Tab", "Ctrl+1": modifiers then one key.
  std::string accelerator;
  // Only shown next to the item; the key goes to the page instead (editing keys).
  bool accelerator_label_only = false;
  std::vector<MenuItem> children;
};

// The predefined items are built as custom items with ids of their own, which no program
// item can take (they start with "\x01"): this is that custom item.
MenuItem predefined_as_custom(MenuItem::Kind kind);
// Whether the id is one of the toolkit's (a predefined item's, known or not).
bool is_predefined_id(std::string_view id);
// The predefined item whose id this is; none for any other id.
std::optional<MenuItem::Kind> predefined_kind_of(std::string_view id);

// The largest coordinate a popup menu is placed at, in logical pixels of the window.
inline constexpr double kMaxMenuCoordinate = 32767;

// A popup menu's coordinate as the toolkit takes it: within 0 to kMaxMenuCoordinate
// (so it converts to a pixel number without overflow), 0 for a value that is no number.
double clamp_menu_coordinate(double v);

struct OpenFilesDialogSpec {
  std::string title;
  std::string filter_name;
  std::vector<std::string> extensions;  // matched in any letter case
  bool multiple = true;
};

// The picker's pattern for an extension, matching it in any letter case (the picker's
// patterns match case exactly): "glb" → "*.[gG][lL][bB]".
std::string any_case_pattern(std::string_view extension);

}  // namespace vexaro::fw
