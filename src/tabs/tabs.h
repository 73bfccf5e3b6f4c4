#pragma once
// Operations on the tab model and the page commands that reach them.
//
// The main thread owns the model and runs every tab operation: the webviews they build,
// show and close live there too, so an operation runs to its end without waiting for
// anyone. The page's tab commands hop there once. Work that blocks (reading
// open-tabs.json, checking files to preview, bringing the sign-in up to date) runs on a
// worker and posts its result back. Operations marked "main thread" throw
// std::logic_error elsewhere; the few marked "any thread" hop there themselves.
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

// The application's tab model (main thread).
TabsState& tab_model(fw::App& app);

// Main thread: opens `url` as a new, active tab and builds its webview.
Result<TabId> open_tab(fw::App& app, const std::string& url, const std::string& title);

// A local file to preview, as checked on the disk (a worker's job): it is a regular file
// of a previewable type, and this build has a player to show it with.
struct PreviewFile {
  std::filesystem::path path;
  std::string title;  // the file's name, or "Preview"
};
Result<PreviewFile> check_preview_file(const std::filesystem::path& path);
// Main thread: the checked file in a new, active preview tab (never saved to the
// open-tabs file).
Result<TabId> open_preview_tab(fw::App& app, const PreviewFile& file);
// Any thread: checks each file off the main thread and opens each one that passes on it,
// in the order given; a failure is logged and the next file tried.
void open_paths(fw::App& app, const std::vector<std::filesystem::path>& paths);

// Main thread: shows `id` (none: Home), building the webview of an asleep tab first.
Result<void> set_active_tab(fw::App& app, std::optional<TabId> id);
// Main thread: set_active_tab for callers with nobody to tell: an error is logged.
void activate_tab(fw::App& app, std::optional<TabId> id);
// Main thread: shows the tab's webview and hides the others, or shows Home.
void show_active_tab(fw::App& app, std::optional<TabId> id);
TabsSnapshot snapshot_tabs(fw::App& app);

// Main thread, each of them; a dialog's answer comes back to the main thread.
void request_close_tab(fw::App& app, TabId id);
void request_close_other_tabs(fw::App& app, TabId keep);
void close_tab_and_activate_next(fw::App& app, TabId id);
void on_close_others_answer(fw::App& app, TabId keep);
void reorder_tabs(fw::App& app, const std::vector<TabId>& ids);
void reload_tab_webview(fw::App& app, TabId id);
// Main thread: the saved tabs as read from open-tabs.json (none: no usable file) come
// back asleep when no tab is open. The file is read on a worker (read_saved_tabs).
void restore_tabs(fw::App& app, const std::optional<std::vector<PersistedTab>>& saved);
// Main thread: the unsaved-changes question for `action` ("Signing out"): `on_answer`
// gets true at once when no tab holds unsaved work, else the user's answer (true: go
// on), on the main thread, once the question has had its turn.
void confirm_unsaved(fw::App& app, const std::string& action, std::function<void(bool)> on_answer);

// Main thread.
std::optional<TabId> active_tab_id(fw::App& app);
std::vector<TabId> tab_ids(fw::App& app);
std::optional<std::string> tab_url(fw::App& app, TabId id);
// Any thread.
std::shared_ptr<fw::ChildWebview> find_tab_webview(fw::App& app, TabId id);

// Main thread: the open_product_tab command. A product of mode "tab" first brings the
// sign-in up to date on a worker, then opens on the main thread; `done` gets the new id,
// or null for a product of another mode, or the error, on the main thread.
void open_product_tab(fw::App& app, const std::string& product_type, std::function<void(Result<fw::Reply>)> done);

// Any thread: closes every tab (sign-out): records removed, webviews torn down, Home
// shown. From another thread it returns once that is done on the main thread (at once
// when the main loop has ended).
void close_all_tabs(fw::App& app);

// The answer of a command that opens a tab: its id, or the error.
Result<fw::Reply> id_or_error(const Result<TabId>& id);

// (commands.cpp) preview_file, preview_extensions, tab_state, activate_tab, open_product_tab, close_tab, close_other_tabs, reorder_tabs,
// reload_tab, reload_all_tabs, restore_tabs, confirm_unsaved.
void register_commands(fw::CommandTable& table);

}  // namespace vexaro::tabs
