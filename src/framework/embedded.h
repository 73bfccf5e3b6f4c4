#pragma once
// Data linked into the program at build time from web/: the packed page and the
// scripts injected into webviews.
#include <string_view>

#include "framework/assets.h"

namespace vexaro::generated {

// The main window's page (the asset table). Defined by the generated vexaro_assets library.
const fw::AssetTable& asset_table();

// The scripts of web/scripts/NAME.ts, defined by the generated vexaro_page_scripts
// library. Each reads its arguments as free identifiers __VEXARO_…__, declared around it
// by fw::script_with_arguments (framework/page_script.h).

// The page side of the command bridge; reads __VEXARO_BRIDGE_KEY__.
std::string_view bridge_script();

// Injected into every frame of every webview in the program's own script world: reports
// each trusted input event, and whether its document is the top one (framework/opener_gate.h).
std::string_view input_origin_script();

// Evaluated in a page for each event it listens to (fw::event_delivery_script); reads
// __VEXARO_EVENT__ and __VEXARO_EVENT_PAYLOAD__.
std::string_view event_delivery_script();

// The body of a function called in a tab's webview: settles once the page has rendered
// a frame since the call (framework/gtk/child_webview.cpp).
std::string_view draw_wait_script();

// Evaluated in a closing tab: stops every media element of the page and its frames.
std::string_view media_silence_script();

// Scripts of product pages and the Edit menu (web/scripts/NAME.ts), filled in by
// src/tabs/page_scripts.cpp, which says what each reads from its wrapper.
std::string_view desktop_flag_script();
std::string_view session_seed_script();
std::string_view translator_polyfill_script();
std::string_view context_menu_script();
std::string_view blank_target_script();
std::string_view backspace_script();
std::string_view edit_command_script();
std::string_view select_all_script();

// Evaluated in the main window's page: its copy of the signed-in user (auth/auth_state.cpp).
std::string_view mirror_session_script();

// Document start in a preview tab: the previewed file's description (preview/previewable.cpp).
std::string_view preview_info_script();

}  // namespace vexaro::generated
