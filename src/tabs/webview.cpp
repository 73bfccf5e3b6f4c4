/*
 * Builds a tab's webview and handles what its page reports back. build_tab_webview connects the
 * page events to the handlers below; load and title events carry the webview's label, which
 * parse_tab_label turns back into the tab id the model knows. The handlers run inside the
 * webview's own signals, so opening a tab or finishing a teardown is posted to the main loop
 * instead. A logout request seen in one tab reaches the others through forget_session_in_tabs.
 */
#include "tabs/webview.h"

#include <filesystem>

#include "auth/session.h"
#include "framework/commands.h"
#include "framework/platform.h"
#include "preview/preview_tab.h"
#include "registry/registry.h"
#include "support/log.h"
#include "support/unicode.h"
#include "support/url.h"
#include "tabs/main_window.h"
#include "tabs/page_scripts.h"
#include "tabs/tabs.h"
#include "tabs/unload.h"
#include "webkit_prefs/webkit_prefs.h"

namespace vexaro::tabs {

Result<void> build_tab_webview(fw::App& app, TabId id, const std::string& url,
                               const std::optional<std::filesystem::path>& file) {
  // The window, URL and bounds checks come before prepare_preview_tab, so a failure in one of them
  // leaves no preview file recorded for the label.
  auto window = app.main_window();
  if (!window) return make_error("The main window is gone");
  if (auto parsed = parse_url(url); !parsed) return make_error("Invalid tab URL " + echoed(url) + ": " + parsed.error());
  auto bounds = tab_content_bounds(*window);
  if (!bounds) return make_error(bounds.error());

  fw::ChildWebviewSpec spec;
  spec.label = tab_label(id);
  spec.url = url;
  spec.bounds = *bounds;
  // This has to stay the first script: forget_session_in_tabs swaps it by position through
  // replace_first_script, and a script put ahead of it would be replaced in its stead.
  spec.scripts.push_back(current_seed_or_flag_script(app));
  if (file) {
    spec.scripts.push_back(
        fw::UserScript{preview::prepare_preview_tab(app, spec.label, *file), fw::ScriptFrames::TopOnly});
  }
  for (auto& s : current_tab_page_scripts(app)) spec.scripts.push_back(std::move(s));
  spec.on_page_load = [&app](const std::string& label, fw::PageLoad event, const std::string& page_url) {
    on_tab_page_load(app, label, event, page_url);
  };
  spec.on_title_changed = [&app](const std::string& label, const std::string& title) {
    on_tab_title_changed(app, label, title);
  };
  spec.on_navigation = [&app](const std::string& target) { return on_tab_navigation(app, target); };
  spec.on_top_frame_request = [&app](const std::string& target) { on_tab_top_frame_request(app, target); };
  // The label is copied into the callback because spec is moved into create_child_webview below,
  // long before a page asks for a window.
  spec.on_new_window = [&app, label = spec.label](const std::string& target, bool user_gesture) {
    on_tab_new_window(app, label, target, user_gesture);
  };
  spec.on_download = [&app](const fw::DownloadEvent& event) { on_tab_download(app, event); };

  webkit_prefs::enable_clipboard_access(app, spec);
  webkit_prefs::lift_frame_rate_cap(app, spec);
  auto created = app.platform().create_child_webview(fw::kMainWindowLabel, std::move(spec));
  if (!created) return make_error("Could not open tab: " + created.error());
  layout_tab_webviews(app);
  return ok();
}

void on_tab_page_load(fw::App& app, const std::string& label, fw::PageLoad event, const std::string& url) {
  const auto id = parse_tab_label(label);
  auto& state = tab_model(app);
  if (event == fw::PageLoad::Finished && id) {
    auto parsed = parse_url(url);
    // A page may load about:blank by itself, so the address alone proves nothing; without the
    // unloading mark it is handled as an ordinary load.
    const bool blank = parsed && parsed->scheme == "about" && parsed->path == "blank";
    if (blank && state.is_unloading(*id)) {
      // Not from inside the webview's own signal: once it has returned.
      app.platform().post_to_main([&app, id = *id] { unload_tab_now(app, id); });
      return;
    }
  }
  if (event == fw::PageLoad::Finished) log_stdout_line("loaded " + url_for_log(url) + " in " + label);
  if (!id) return;
  // Started switches the loading state on, and Finished switches it off.
  state.set_loading(*id, event == fw::PageLoad::Started);
}

void on_tab_title_changed(fw::App& app, const std::string& label, const std::string& title) {
  const auto id = parse_tab_label(label);
  if (!id) return;
  std::optional<std::string> current_url;
  if (auto webview = app.platform().child_webview(label)) current_url = webview->url();
  tab_model(app).set_page_title(*id, parse_page_title(title), current_url);
}

// Compares the whole scheme with the list, so https and blob pass while file and javascript are
// refused. A URL that does not parse is refused too.
bool on_tab_navigation(fw::App&, const std::string& url) {
  auto parsed = parse_url(url);
  if (!parsed) return false;
  for (const char* scheme : ALLOWED_TAB_SCHEMES)
    if (parsed->scheme == scheme) return true;
  return false;
}

void on_tab_top_frame_request(fw::App& app, const std::string& url) {
  auto parsed = parse_url(url);
  if (!parsed) return;
  const std::string& path = parsed->path;
  // The size test comes first because the subtraction is unsigned and would wrap on a shorter
  // path. Only the end has to match: /realms/x/protocol/openid-connect/logout counts,
  // /protocol/openid-connect/logout/done does not.
  if (path.size() < LOGOUT_PATH_SUFFIX.size() ||
      std::string_view(path).substr(path.size() - LOGOUT_PATH_SUFFIX.size()) != LOGOUT_PATH_SUFFIX)
    return;
  // The page signed out: so does the program, off the main thread. Tabs stay open; the
  // page the provider sends them back to gets no record any more, from now on.
  forget_session_in_tabs(app);
  // Spawned after the scripts are swapped, so the tabs' next documents do not depend on how long
  // end_session takes.
  if (auto* auth_state = app.try_state<auth::AuthState>())
    app.spawn([&app, auth_state] { auth::end_session(app, *auth_state); });
}

void forget_session_in_tabs(fw::App& app) {
  auto* auth_state = app.try_state<auth::AuthState>();
  if (!auth_state) return;
  const auto config = auth_state->config();
  if (!config) return;
  // The script is built from the storage key of the current sign-in configuration, which is why
  // nothing is replaced when there is none.
  const auto script = current_signed_out_script(app, auth::oidc_user_storage_key(*config));
  for (const auto& webview : app.platform().child_webviews(fw::kMainWindowLabel))
    if (parse_tab_label(webview->label())) webview->replace_first_script(script);
}

void on_tab_new_window(fw::App& app, const std::string& label, const std::string& url, bool user_gesture) {
  auto parsed = parse_url(url);
  if (!parsed) return;
  auto& reg = app.state<registry::RegistryState>();
  // Sign-in addresses are dropped before routing: they open neither a tab nor the system browser,
  // even on a user's press.
  if (registry::is_sign_in_url(reg, *parsed)) return;
  const auto route = registry::route_for_url(reg, *parsed);
  // A route of mode Tab needs no user gesture, unlike the browser below. The URL and title are
  // copied into the task, which runs after this call's arguments are gone.
  if (route && route->mode == registry::RouteMode::Tab) {
    // Built once the webview that asked has returned from its signal.
    app.platform().post_to_main([&app, url, label = route->label] {
      if (auto id = open_tab(app, url, label); !id) log_line(id.error());
    });
    return;
  }
  // Only what the user asked for reaches the system browser: a script or a form in a loop
  // launches nothing, and the platform holds the request to the user's real press (one
  // URL at most, none from a frame).
  if (!user_gesture) return;
  if (auto r = fw::open_for_page(app.platform(), label, url); !r) log_line("Could not open " + echoed(url) + ": " + r.error());
}

void on_tab_download(fw::App& app, const fw::DownloadEvent& event) {
  if (event.kind != fw::DownloadEvent::Kind::Finished) return;
  if (!event.success) {
    log_line("download failed: " + event.url);
    return;
  }
  if (!event.path) return;
  std::error_code ec;
  // canonical fails when the file no longer exists, so one that was moved or deleted meanwhile is
  // not revealed. The error_code form reports that without throwing.
  const auto resolved = std::filesystem::canonical(*event.path, ec);
  if (ec) return;
  app.platform().reveal_file(resolved.string());
}

}  // namespace vexaro::tabs
