#pragma once
// Closing a tab: the record leaves the model at once; its webview is silenced, sent to
// about:blank and destroyed when that page has loaded, or two seconds later at most.
#include <chrono>
#include <optional>

#include "framework/app.h"
#include "tabs/model.h"

namespace vexaro::tabs {

inline constexpr std::chrono::seconds UNLOAD_FALLBACK_DELAY{2};

// Removes the record; returns the active tab after the removal (none: Home).
std::optional<TabId> remove_tab(fw::App& app, TabId id);
// Silences a tab's webview and starts its teardown. Also used for a webview whose tab
// was removed while it was being built.
void start_webview_teardown(fw::App& app, TabId id);
void unload_tab_now(fw::App& app, TabId id);
void unload_tab_after_delay(fw::App& app, TabId id, std::chrono::milliseconds delay = UNLOAD_FALLBACK_DELAY);
// Destroys the webview of a removed tab, exactly once whichever trigger comes first.
void finish_tab_unload(fw::App& app, TabId id);

}  // namespace vexaro::tabs
