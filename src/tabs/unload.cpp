/*
 * Closing runs in steps joined by the model's unloading mark: start_webview_teardown sets it, and
 * the blank page's load or the timer then leads to finish_tab_unload, where the first to arrive
 * uses it up.
 */
#include "tabs/unload.h"

#include "framework/platform.h"
#include "preview/preview_tab.h"
#include "tabs/page_scripts.h"
#include "tabs/tabs.h"

namespace vexaro::tabs {

std::optional<TabId> remove_tab(fw::App& app, TabId id) {
  const auto change = tab_model(app).close(id);
  if (change.tabs.empty()) return std::nullopt;
  forget_removed_tabs(app, change.tabs);
  return change.snapshot.active_id;
}

void forget_removed_tabs(fw::App& app, const std::vector<TabId>& ids) {
  for (TabId id : ids) {
    preview::forget_preview_tab(app, tab_label(id));
    start_webview_teardown(app, id);
  }
}

void start_webview_teardown(fw::App& app, TabId id) {
  auto webview = find_tab_webview(app, id);
  if (!webview) return;  // asleep, or never built
  // Marked before the navigation, because on_tab_page_load takes a finished about:blank for the
  // end of a teardown only when the tab is marked.
  tab_model(app).mark_unloading(id);
  webview->evaluate(std::string(MEDIA_SILENCE_SCRIPT()));
  webview->set_muted(true);
  webview->navigate("about:blank");
  unload_tab_after_delay(app, id);
}

void unload_tab_now(fw::App& app, TabId id) { finish_tab_unload(app, id); }

void unload_tab_after_delay(fw::App& app, TabId id, std::chrono::milliseconds delay) {
  app.platform().post_to_main_after(delay, [&app, id] { finish_tab_unload(app, id); });
}

void finish_tab_unload(fw::App& app, TabId id) {
  // The later trigger gets false here and leaves, so close() is not called twice.
  if (!tab_model(app).finish_unloading(id)) return;
  if (auto webview = find_tab_webview(app, id)) webview->close();
}

}  // namespace vexaro::tabs
