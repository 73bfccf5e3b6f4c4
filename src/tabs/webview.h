#pragma once
// Building a tab's webview and the page callbacks that keep the model in step with it.
#include <filesystem>
#include <optional>
#include <string>

#include "framework/app.h"
#include "framework/webviews.h"
#include "tabs/model.h"

namespace vexaro::tabs {

inline constexpr const char* ALLOWED_TAB_SCHEMES[] = {"http", "https", "about", "blob", "data", "vexaro-quicklook"};
inline constexpr std::string_view LOGOUT_PATH_SUFFIX = "/protocol/openid-connect/logout";

// Builds the webview of tab `id` below the strip, on the main thread, where the webview
// is created at once. With a file, the tab is a preview: the file is recorded for the label before the
// webview exists and the page is told which file it shows.
Result<void> build_tab_webview(fw::App& app, TabId id, const std::string& url,
                               const std::optional<std::filesystem::path>& file = std::nullopt);

void on_tab_page_load(fw::App& app, const std::string& label, fw::PageLoad event, const std::string& url);
void on_tab_title_changed(fw::App& app, const std::string& label, const std::string& title);
// A navigation in any of the tab's frames: allowed when its scheme is one a tab may show.
bool on_tab_navigation(fw::App& app, const std::string& url);
// The tab's top frame requests `url` (its document or a redirect of it): a page that goes
// to the sign-in provider's logout endpoint signs the program out. A frame's requests never
// do.
void on_tab_top_frame_request(fw::App& app, const std::string& url);
// The sign-in has ended: every tab webview, though built while someone was signed in,
// seeds no record into the documents it loads from now on and removes the one it finds
// (its first script becomes the signed-out desktop flag).
void forget_session_in_tabs(fw::App& app);
// A new window asked for by the page of the tab webview `label`: a product of mode "tab"
// opens as a tab, anything else goes to the system browser when the user asked for it.
void on_tab_new_window(fw::App& app, const std::string& label, const std::string& url, bool user_gesture);
void on_tab_download(fw::App& app, const fw::DownloadEvent& event);

}  // namespace vexaro::tabs
