#pragma once
// Operations on the tab model and the page commands that reach them. Opening, waking
// and activating may build a webview, which waits for the main thread: those are never
// called there (the *_off_main_thread forms hand them to a thread of their own).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/commands.h"
#include "framework/webviews.h"
#include "tabs/model.h"

namespace vexaro::tabs {

// The event that carries the whole tab list to the main page after every reported change.
inline constexpr const char* TABS_STATE_EVENT = "tabs://state";

// Creates the application's tab model and the queue of its unsaved-changes questions,
// with the model's two observers: every reported change goes
// to the main page as TABS_STATE_EVENT, and open-tabs.json follows the changes it keeps
// (SavedTabsFile, managed too: written by a background writer, flushed when the
// application object goes).
void manage_tab_model(fw::App& app);

Result<TabId> open_tab(fw::App& app, const std::string& url, const std::string& title);
// A local file in a preview tab (never saved to the open-tabs file).
Result<TabId> open_preview_tab(fw::App& app, const std::filesystem::path& path);
// Opens each file in turn; a failure is logged and the next file tried.
void open_paths(fw::App& app, const std::vector<std::filesystem::path>& paths);
Result<void> set_active_tab(fw::App& app, std::optional<TabId> id);
void activate_tab_off_main_thread(fw::App& app, std::optional<TabId> id);
void open_tab_off_main_thread(fw::App& app, const std::string& url, const std::string& title);
void show_active_tab(fw::App& app, std::optional<TabId> id);
TabsSnapshot snapshot_tabs(fw::App& app);

void request_close_tab(fw::App& app, TabId id);
void request_close_other_tabs(fw::App& app, TabId keep);
void close_tab_and_activate_next(fw::App& app, TabId id);
void on_close_others_answer(fw::App& app, TabId keep);
void reorder_tabs(fw::App& app, const std::vector<TabId>& ids);
void reload_tab_webview(fw::App& app, TabId id);
void restore_tabs(fw::App& app);
// The unsaved-changes question for `action` ("Signing out"): `on_answer` gets true at
// once when no tab holds unsaved work, else the user's answer once the question has had
// its turn (true: go on).
void confirm_unsaved(fw::App& app, const std::string& action, std::function<void(bool)> on_answer);
// The same, blocking the calling thread until the answer (never the main thread).
bool confirm_unsaved(fw::App& app, const std::string& action);

std::optional<TabId> active_tab_id(fw::App& app);
std::vector<TabId> tab_ids(fw::App& app);
std::optional<std::string> tab_url(fw::App& app, TabId id);
std::shared_ptr<fw::ChildWebview> find_tab_webview(fw::App& app, TabId id);

// Result<json> of open_product_tab: the new id, or null for a product of another mode.
Result<json> open_product_tab(fw::App& app, const std::string& product_type);

// Closes every tab (sign-out): records removed, webviews torn down, Home shown.
void close_all_tabs(fw::App& app);

// preview_file, preview_extensions, tab_state, activate_tab, open_product_tab, close_tab, close_other_tabs, reorder_tabs,
// reload_tab, reload_all_tabs, restore_tabs, confirm_unsaved.
void register_commands(fw::CommandTable& table);

}  // namespace vexaro::tabs
