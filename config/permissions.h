#pragma once
// Which page may call which command: the main window's page and the product pages in
// tabs each get their own grant set.
#include <array>
#include <string_view>

#include "framework/access.h"
#include "framework/commands.h"

namespace vexaro::config {

// Program commands granted to the main window's page.
inline constexpr std::array<std::string_view, 27> kMainWindowProgramCommands = {
    "activate_tab",       "auth_status",           "close_other_tabs",
    "close_tab",          "configure_auth",        "confirm_unsaved",
    "distribution_channel", "identify_install",    "microsoft_store_update",
    "open_in_browser",    "open_microsoft_store",  "open_product_tab",
    "preview_claim_default_handlers", "preview_default_handler_state", "reload_all_tabs",
    "reload_tab",         "reorder_tabs",          "report_install",
    "restore_tabs",       "set_app_theme",         "set_product_registry",
    "show_new_tab_menu",  "show_tab_menu",         "sign_in",
    "sign_out",           "tab_state",             "youtube_embed_origin",
};

// Program commands granted to product pages only: the dispatcher's own list
// (fw::PRODUCT_PAGE_COMMANDS), granted to tab webviews on product-page origins.

// Program commands that no page is granted.
inline constexpr std::array<std::string_view, 2> kUngrantedProgramCommands = {"preview_file", "preview_extensions"};

fw::AccessPolicy build_access_policy();

}  // namespace vexaro::config
