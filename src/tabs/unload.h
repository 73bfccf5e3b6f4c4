#pragma once
// Closing a tab: the record leaves the model at once; its webview is silenced, sent to
// about:blank and destroyed when that page has loaded, or two seconds later at most.
// All of it on the main thread: the two seconds are a timer of the main loop.
#include <chrono>
#include <optional>
#include <vector>

#include "framework/app.h"
#include "tabs/model.h"

namespace vexaro::tabs {

inline constexpr std::chrono::seconds UNLOAD_FALLBACK_DELAY{2};

// Closes one tab in the model (which reports it) and starts the teardown of its webview.
// Returns the active tab after the removal; none for Home, and none when no tab had the id.
std::optional<TabId> remove_tab(fw::App& app, TabId id);
// What follows the removal of records from the model: each removed tab's preview file is
// forgotten and its webview's teardown starts.
void forget_removed_tabs(fw::App& app, const std::vector<TabId>& ids);
// Silences a tab's webview and starts its teardown. Also used for a webview whose tab
// was removed while it was being built.
void start_webview_teardown(fw::App& app, TabId id);
// The blank page has loaded: the webview goes now.
void unload_tab_now(fw::App& app, TabId id);
// Arms the fallback: the webview goes once `delay` has passed, if it has not gone before.
void unload_tab_after_delay(fw::App& app, TabId id, std::chrono::milliseconds delay = UNLOAD_FALLBACK_DELAY);
// Destroys the webview of a removed tab, exactly once whichever trigger comes first.
void finish_tab_unload(fw::App& app, TabId id);

}  // namespace vexaro::tabs
