/*
 * Fills JSON values into embedded script sources and pairs the texts with the frames they run in.
 * The current_ functions read the sign-in state and the registry of the application and hand plain
 * values to seed_or_flag_script and tab_page_scripts, which therefore need no application object.
 * Values that might not encode are left out or repaired before they reach filled.
 * SESSION_SEED_SCRIPT instead reports the failure to its caller, which then falls back to the
 * desktop flag.
 */
#include "tabs/page_scripts.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "framework/json.h"
#include "framework/page_script.h"
#include "support/unicode.h"
#include "support/url.h"

namespace vexaro::tabs {
namespace {

// The origins come from the URL parser, so they are ASCII; one that were not would be
// left out rather than make the script fail.
json origins_value(const std::vector<std::string>& tab_origins) {
  json out = json::array();
  for (const auto& origin : tab_origins)
    if (is_valid_utf8(origin)) out.push_back(origin);
  return out;
}

// The flag, seed and translator scripts all take the list under this one name, so it must match in
// each script source.
fw::ScriptArgument origins_argument(const std::vector<std::string>& tab_origins) {
  return {"__VEXARO_TAB_ORIGINS__", origins_value(tab_origins)};
}

// For scripts whose every argument is known to encode (ASCII origins, the program's own
// words): the filled-in script.
std::string filled(std::string_view script, const std::vector<fw::ScriptArgument>& arguments) {
  auto out = fw::script_with_arguments(script, arguments);
  // Callers pass only checked or repaired text, so getting here is a programming error and not bad
  // input.
  if (!out) throw std::logic_error("a page script argument is not valid UTF-8");
  return std::move(*out);
}

// Without registry state the list is empty and the scripts are still built.
std::vector<std::string> current_tab_origins(fw::App& app) {
  if (auto* registry = app.try_state<registry::RegistryState>()) return tab_route_origins(*registry);
  return {};
}

}  // namespace

std::vector<std::string> tab_route_origins(const registry::RegistryState& registry) {
  std::vector<std::string> origins;
  for (const auto& route : registry::registry_routes(registry)) {
    if (route.mode != registry::RouteMode::Tab) continue;
    auto url = parse_url(route.origin);
    if (!url) continue;
    std::string origin = url->origin();
    // An address with an opaque origin, such as a data: one, gives the text "null", which names no
    // particular site.
    if (origin == "null") continue;
    // Two routes that differ only in path share one origin and leave one entry. The linear search
    // keeps the registry's order.
    if (std::find(origins.begin(), origins.end(), origin) == origins.end()) origins.push_back(std::move(origin));
  }
  return origins;
}

std::string DESKTOP_FLAG_SCRIPT(const std::vector<std::string>& tab_origins,
                                const std::optional<std::string>& signed_out_key) {
  json key = nullptr;
  // A key that is not valid UTF-8 would make filled throw, so it is passed as null, like no key at
  // all: the flag script is still built but names no record.
  if (signed_out_key && is_valid_utf8(*signed_out_key)) key = *signed_out_key;
  return filled(generated::desktop_flag_script(),
                {origins_argument(tab_origins), {"__VEXARO_SIGNED_OUT_KEY__", std::move(key)}});
}

std::optional<std::string> SESSION_SEED_SCRIPT(std::string_view key, std::string_view record,
                                               const std::vector<std::string>& tab_origins) {
  // The record goes in as a JSON string, not as parsed JSON, so the script receives its exact
  // text. Bad UTF-8 is a possible input here, hence no call to filled.
  return fw::script_with_arguments(generated::session_seed_script(),
                                   {origins_argument(tab_origins),
                                    {"__VEXARO_SEED_KEY__", std::string(key)},
                                    {"__VEXARO_SEED_RECORD__", std::string(record)}});
}

std::string TRANSLATOR_POLYFILL_SCRIPT(const std::vector<std::string>& tab_origins) {
  return filled(generated::translator_polyfill_script(), {origins_argument(tab_origins)});
}

std::string_view CONTEXT_MENU_SCRIPT() { return generated::context_menu_script(); }
std::string_view BLANK_TARGET_SCRIPT() { return generated::blank_target_script(); }
std::string_view BACKSPACE_SCRIPT() { return generated::backspace_script(); }

namespace {

// Texts the program chooses itself (Edit menu words): invalid UTF-8 becomes U+FFFD.
json word(std::string_view text) { return to_valid_utf8(text); }

// The shortcut "x", "KeyX", 88 becomes {"key":"x","code":"KeyX","keyCode":88}.
json shortcut_value(const Shortcut& shortcut) {
  return json{{"key", word(shortcut.key)}, {"code", word(shortcut.code)}, {"keyCode", shortcut.key_code}};
}

}  // namespace

std::string EDIT_COMMAND_SCRIPT(std::string_view action, const Shortcut& shortcut) {
  return filled(generated::edit_command_script(),
                {{"__VEXARO_EDIT_ACTION__", word(action)}, {"__VEXARO_SHORTCUT__", shortcut_value(shortcut)}});
}

std::string SELECT_ALL_SCRIPT(const Shortcut& shortcut) {
  return filled(generated::select_all_script(), {{"__VEXARO_SHORTCUT__", shortcut_value(shortcut)}});
}

fw::UserScript seed_or_flag_script(const std::optional<auth::SeededUser>& user,
                                   const std::vector<std::string>& tab_origins,
                                   const std::optional<std::string>& signed_out_key) {
  if (user) {
    // The seed is none when the user's key or record cannot be encoded. Each result of this
    // function is limited to the top frame, so the script text that carries the record is not put
    // into embedded frames.
    if (auto seed = SESSION_SEED_SCRIPT(user->key, user->record, tab_origins))
      return {std::move(*seed), fw::ScriptFrames::TopOnly};
    // Someone is signed in: their record stays, whatever else.
    return {DESKTOP_FLAG_SCRIPT(tab_origins), fw::ScriptFrames::TopOnly};
  }
  return {DESKTOP_FLAG_SCRIPT(tab_origins, signed_out_key), fw::ScriptFrames::TopOnly};
}

std::vector<fw::UserScript> tab_page_scripts(const std::vector<std::string>& tab_origins) {
  // The order of the pushes is the order of registration that the header promises; script 1 comes
  // separately from seed_or_flag_script.
  std::vector<fw::UserScript> scripts;
  scripts.push_back({TRANSLATOR_POLYFILL_SCRIPT(tab_origins), fw::ScriptFrames::TopOnly});
  scripts.push_back({std::string(CONTEXT_MENU_SCRIPT()), fw::ScriptFrames::AllFrames});
  scripts.push_back({std::string(BLANK_TARGET_SCRIPT()), fw::ScriptFrames::AllFrames});
  scripts.push_back({std::string(BACKSPACE_SCRIPT()), fw::ScriptFrames::AllFrames});
  return scripts;
}

fw::UserScript current_seed_or_flag_script(fw::App& app) {
  std::optional<auth::SeededUser> user;
  std::optional<std::string> signed_out_key;
  if (auto* auth_state = app.try_state<auth::AuthState>()) {
    user = auth::product_page_seed(*auth_state);
    // The key is asked for only when there is no user, so a signed-in user's record is not named
    // for removal. Without sign-in state both values stay empty and the plain flag script results.
    if (!user) signed_out_key = auth::product_page_signed_out_key(*auth_state);
  }
  return seed_or_flag_script(user, current_tab_origins(app), signed_out_key);
}

std::vector<fw::UserScript> current_tab_page_scripts(fw::App& app) { return tab_page_scripts(current_tab_origins(app)); }

// Passes no user without asking the sign-in state, so the result is the flag script whatever that
// state still holds at this moment.
fw::UserScript current_signed_out_script(fw::App& app, const std::string& signed_out_key) {
  return seed_or_flag_script(std::nullopt, current_tab_origins(app), signed_out_key);
}

}  // namespace vexaro::tabs
