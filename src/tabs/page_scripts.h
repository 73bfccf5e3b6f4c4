#pragma once
// The scripts the program puts into pages. Their code is built from web/scripts/ and
// linked in (framework/embedded.h); here the program fills in the arguments each one
// reads, as JSON (fw::script_with_arguments, framework/page_script.h), so no key, token
// or origin can end a string or change the script.
//
// Document-start scripts of a tab webview, in the order they are registered:
//   1 SESSION_SEED_SCRIPT, or DESKTOP_FLAG_SCRIPT when nobody is signed in   top frame
//   2 the preview information script (preview tabs only, tabs/webview.cpp)  top frame
//   3 TRANSLATOR_POLYFILL_SCRIPT                                             top frame
//   4 CONTEXT_MENU_SCRIPT, 5 BLANK_TARGET_SCRIPT, 6 BACKSPACE_SCRIPT         every frame
// Scripts 1 and 3 act only on pages that pass the host gate: https on the platform
// domain or on the origin of a registered "tab" product (the list is fixed when the
// webview is built), and in developer builds also loopback and private-network hosts.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/auth_state.h"
#include "framework/app.h"
#include "framework/embedded.h"
#include "framework/webviews.h"
#include "registry/registry.h"

namespace vexaro::tabs {

// The origins ("https://host[:port]") of the registered products of mode "tab", in the
// registry's order, each once. Products whose origin does not parse are left out.
std::vector<std::string> tab_route_origins(const registry::RegistryState& registry);

// Sets window.__VEXARO_DESKTOP__ on pages that pass the gate, and there removes the
// record stored under `signed_out_key` when one is given (the webview is built while
// nobody is signed in: no tokens of an earlier sign-in stay in the page's storage).
std::string DESKTOP_FLAG_SCRIPT(const std::vector<std::string>& tab_origins,
                                const std::optional<std::string>& signed_out_key = std::nullopt);
// Sets the flag and stores `record` (an OidcUserRecord's compact JSON text) under `key`
// in local storage, unless a stored record of the same user (profile.sub) expires no
// earlier. None when the key or the
// record is not valid UTF-8 (it cannot be written as a JSON string).
std::optional<std::string> SESSION_SEED_SCRIPT(std::string_view key, std::string_view record,
                                               const std::vector<std::string>& tab_origins);
// Supplies window.Translator to pages that pass the gate and have none.
std::string TRANSLATOR_POLYFILL_SCRIPT(const std::vector<std::string>& tab_origins);
std::string_view CONTEXT_MENU_SCRIPT();
std::string_view BLANK_TARGET_SCRIPT();
std::string_view BACKSPACE_SCRIPT();

// Silences a closing tab's page before it is sent to about:blank; its value is true.
inline std::string_view MEDIA_SILENCE_SCRIPT() { return generated::media_silence_script(); }

// The keys of the shortcut the Edit menu hands a page with nothing editable or selected:
// key, code and keyCode as in "x", "KeyX", 88; the page adds Control.
struct Shortcut {
  std::string key;
  std::string code;
  int key_code = 0;
};
// Cut or copy ("cut", "copy") in the focused page: the browser's command where something
// is editable or selected, else the shortcut's keydown dispatched on the document.
std::string EDIT_COMMAND_SCRIPT(std::string_view action, const Shortcut& shortcut);
// Select All in the focused page: the shortcut's keydown on a focused code editor, else
// the browser's selectAll.
std::string SELECT_ALL_SCRIPT(const Shortcut& shortcut);

// Script 1 of a tab webview: the seed of the signed-in user, or the desktop flag when
// there is none (removing the record under `signed_out_key`, when given) or it cannot be
// encoded.
fw::UserScript seed_or_flag_script(const std::optional<auth::SeededUser>& user,
                                   const std::vector<std::string>& tab_origins,
                                   const std::optional<std::string>& signed_out_key = std::nullopt);
// Scripts 3 to 6 of a tab webview, in order, with their frames.
std::vector<fw::UserScript> tab_page_scripts(const std::vector<std::string>& tab_origins);

// Script 1 and scripts 3 to 6 of a tab webview built now: from the sign-in state and the
// registry as they are at this moment (either may be absent: no user, no product origins).
fw::UserScript current_seed_or_flag_script(fw::App& app);
std::vector<fw::UserScript> current_tab_page_scripts(fw::App& app);
// Script 1 of a tab once the sign-in has ended: the desktop flag, removing the record
// under `signed_out_key`.
fw::UserScript current_signed_out_script(fw::App& app, const std::string& signed_out_key);

}  // namespace vexaro::tabs
