#include "tabs/page_scripts.h"

#include <algorithm>
#include <memory>

#include "framework/json.h"
#include "support/url.h"

namespace vexaro::tabs {
namespace {

// A JSON string literal of `text` in ASCII: quotes, backslashes and control characters
// escaped as JSON requires, everything above U+007F (U+2028 and U+2029 included) as
// \u escapes. None when `text` is not valid UTF-8.
std::optional<std::string> js_string(std::string_view text) {
  try {
    return json(std::string(text)).dump(-1, ' ', true, json::error_handler_t::strict);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// For texts the program chooses itself (Edit menu words): invalid UTF-8 becomes U+FFFD.
std::string js_string_lenient(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', true, json::error_handler_t::replace);
}

struct Constant {
  std::string_view name;
  std::string value;  // a JavaScript literal
};

std::string wrapped(std::string_view script, const std::vector<Constant>& constants) {
  std::string out = "(function(){";
  for (const auto& c : constants) {
    out.append("const ").append(c.name).append("=").append(c.value).append(";");
  }
  out.append(script);
  out.append("})();");
  return out;
}

std::string origins_literal(const std::vector<std::string>& tab_origins) {
  std::string out = "[";
  for (const auto& origin : tab_origins) {
    auto literal = js_string(origin);
    if (!literal) continue;
    if (out.size() > 1) out.push_back(',');
    out.append(*literal);
  }
  out.push_back(']');
  return out;
}

Constant origins_constant(const std::vector<std::string>& tab_origins) {
  return {"__VEXARO_TAB_ORIGINS__", origins_literal(tab_origins)};
}

// The edit scripts take the shortcut as a function, so that the event is created only
// when it is dispatched. The line break ends any line comment the expression ends with.
Constant shortcut_constant(std::string_view shortcut) {
  return {"__VEXARO_SHORTCUT__", "function(){return (" + std::string(shortcut) + "\n);}"};
}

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
    if (origin == "null") continue;
    if (std::find(origins.begin(), origins.end(), origin) == origins.end()) origins.push_back(std::move(origin));
  }
  return origins;
}

std::string DESKTOP_FLAG_SCRIPT(const std::vector<std::string>& tab_origins,
                                const std::optional<std::string>& signed_out_key) {
  std::optional<std::string> key_literal;
  if (signed_out_key) key_literal = js_string(*signed_out_key);
  return wrapped(generated::desktop_flag_script(),
                 {origins_constant(tab_origins), {"__VEXARO_SIGNED_OUT_KEY__", key_literal.value_or("null")}});
}

std::optional<std::string> SESSION_SEED_SCRIPT(std::string_view key, std::string_view record,
                                               const std::vector<std::string>& tab_origins) {
  auto key_literal = js_string(key);
  auto record_literal = js_string(record);
  if (!key_literal || !record_literal) return std::nullopt;
  return wrapped(generated::session_seed_script(),
                 {origins_constant(tab_origins),
                  {"__VEXARO_SEED_KEY__", std::move(*key_literal)},
                  {"__VEXARO_SEED_RECORD__", std::move(*record_literal)}});
}

std::string TRANSLATOR_POLYFILL_SCRIPT(const std::vector<std::string>& tab_origins) {
  return wrapped(generated::translator_polyfill_script(), {origins_constant(tab_origins)});
}

std::string_view CONTEXT_MENU_SCRIPT() { return generated::context_menu_script(); }
std::string_view BLANK_TARGET_SCRIPT() { return generated::blank_target_script(); }
std::string_view BACKSPACE_SCRIPT() { return generated::backspace_script(); }

std::string synthetic_shortcut_script(std::string_view key, std::string_view code, int key_code) {
  std::string out = "(function(){";
  out.append("const __VEXARO_SHORTCUT_KEY__=").append(js_string_lenient(key)).append(";");
  out.append("const __VEXARO_SHORTCUT_CODE__=").append(js_string_lenient(code)).append(";");
  out.append("const __VEXARO_SHORTCUT_KEY_CODE__=").append(std::to_string(key_code)).append(";");
  out.append("let __VEXARO_SHORTCUT_EVENT__;");
  out.append(generated::synthetic_shortcut_script());
  out.append("return __VEXARO_SHORTCUT_EVENT__;})()");
  return out;
}

std::string EDIT_COMMAND_SCRIPT(std::string_view action, std::string_view shortcut) {
  return wrapped(generated::edit_command_script(),
                 {{"__VEXARO_EDIT_ACTION__", js_string_lenient(action)}, shortcut_constant(shortcut)});
}

std::string SELECT_ALL_SCRIPT(std::string_view shortcut) {
  return wrapped(generated::select_all_script(), {shortcut_constant(shortcut)});
}

fw::UserScript seed_or_flag_script(const std::optional<auth::SeededUser>& user,
                                   const std::vector<std::string>& tab_origins,
                                   const std::optional<std::string>& signed_out_key) {
  if (user) {
    if (auto seed = SESSION_SEED_SCRIPT(user->key, user->record, tab_origins))
      return {std::move(*seed), fw::ScriptFrames::TopOnly};
    // Someone is signed in: their record stays, whatever else.
    return {DESKTOP_FLAG_SCRIPT(tab_origins), fw::ScriptFrames::TopOnly};
  }
  return {DESKTOP_FLAG_SCRIPT(tab_origins, signed_out_key), fw::ScriptFrames::TopOnly};
}

std::vector<fw::UserScript> tab_page_scripts(const std::vector<std::string>& tab_origins) {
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
    if (!user) signed_out_key = auth::product_page_signed_out_key(*auth_state);
  }
  return seed_or_flag_script(user, current_tab_origins(app), signed_out_key);
}

std::vector<fw::UserScript> current_tab_page_scripts(fw::App& app) { return tab_page_scripts(current_tab_origins(app)); }

fw::UserScript current_signed_out_script(fw::App& app, const std::string& signed_out_key) {
  return seed_or_flag_script(std::nullopt, current_tab_origins(app), signed_out_key);
}

}  // namespace vexaro::tabs
