#pragma once
// The application menu bar, the tab and new-tab popup menus, and the one handler that
// receives every menu choice by its item id.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/menu.h"
#include "framework/commands.h"
#include "registry/registry.h"
#include "tabs/model.h"

namespace vexaro::menu {

inline constexpr std::string_view TAB_SELECT_PREFIX = "tab-select-";
inline constexpr std::string_view NEW_TAB_PREFIX = "new-tab-";
inline constexpr std::string_view TAB_MENU_PREFIX = "tab-menu-";

// The menu bar: the application menu, File, Edit and Window.
std::vector<fw::MenuItem> app_menu_items();
// Builds and installs the menu bar with on_menu_event as its handler (main thread).
Result<void> build_app_menu(fw::App& app);

void on_menu_event(fw::App& app, const std::string& id);
void on_dynamic_menu_item(fw::App& app, const std::string& id);

std::vector<fw::MenuItem> tab_menu_items(tabs::TabId id);
// One item per route that is listed and not hidden, in registry order.
std::vector<fw::MenuItem> new_tab_menu_items(const std::vector<registry::ProductRoute>& routes);

struct TabMenuChoice {
  std::string action;
  tabs::TabId id;
};
// "tab-menu-" + action + "-" + id, split at the last "-".
std::optional<TabMenuChoice> parse_tab_menu_id(std::string_view id);

// The entry that cycling by `step` from `active` shows: Home (an empty optional inside)
// or a tab; none when there is nothing to cycle through.
std::optional<std::optional<tabs::TabId>> cycle_target(const std::vector<tabs::TabId>& ids,
                                                        std::optional<tabs::TabId> active, int step);
void cycle_tab(fw::App& app, int step);

// Runs a script in the page that has the focus: the active tab, or the main page on Home.
void eval_in_focused_page(fw::App& app, const std::string& script);
void close_main_window(fw::App& app);
void reload_current_page(fw::App& app);
void open_file_dialog(fw::App& app);
// The picker's answer: local files, in the order picked, open as preview tabs.
void on_open_file_dialog_result(fw::App& app, const std::optional<std::vector<std::string>>& uris);
// The files among the picker's URIs (others dropped), in order.
std::vector<std::filesystem::path> local_paths(const std::vector<std::string>& uris);

// Pops a menu up over the main window at a logical position (clamped to the window's
// coordinate range); fails with "The main window is gone" without it.
Result<void> popup_menu_on_main_window(fw::App& app, std::vector<fw::MenuItem> items, double x, double y);

// show_tab_menu and show_new_tab_menu.
void register_commands(fw::CommandTable& table);

}  // namespace vexaro::menu
