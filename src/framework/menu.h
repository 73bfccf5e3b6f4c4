#pragma once
// Menus as data: the application's menu bar and popup menus are built from these and
// every choice reaches the one menu-event handler by the item's id.
#include <optional>
#include <string>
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

struct OpenFilesDialogSpec {
  std::string title;
  std::string filter_name;
  std::vector<std::string> extensions;  // matched in any letter case
  bool multiple = true;
};

}  // namespace vexaro::fw
