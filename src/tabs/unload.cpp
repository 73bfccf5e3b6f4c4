#include "tabs/unload.h"

#include <thread>

#include "preview/previewable.h"
#include "tabs/page_scripts.h"
#include "tabs/tabs.h"

namespace vexaro::tabs {

std::optional<TabId> remove_tab(fw::App& app, TabId id) {
  bool found = false;
  const auto active = app.state<TabsState>().with_lock([&](TabsData& d) -> std::optional<TabId> {
    for (std::size_t i = 0; i < d.tabs.size(); ++i) {
      if (d.tabs[i].id == id) {
        remove_at(d, i);
        found = true;
        break;
      }
    }
    return d.active;
  });
  if (!found) return std::nullopt;
  if (auto* previews = app.try_state<preview::PreviewState>()) previews->forget_previewed_file(tab_label(id));
  start_webview_teardown(app, id);
  return active;
}

void start_webview_teardown(fw::App& app, TabId id) {
  auto webview = find_tab_webview(app, id);
  if (!webview) return;  // asleep, or never built
  app.state<TabsState>().with_lock([&](TabsData& d) { d.unloading.insert(id); });
  webview->evaluate(std::string(MEDIA_SILENCE_SCRIPT()));
  webview->set_muted(true);
  webview->navigate("about:blank");
  app.run_thread([&app, id] { unload_tab_after_delay(app, id); });
}

void unload_tab_now(fw::App& app, TabId id) { finish_tab_unload(app, id); }

void unload_tab_after_delay(fw::App& app, TabId id, std::chrono::milliseconds delay) {
  app.sleep_unless_stopping(delay);
  finish_tab_unload(app, id);
}

void finish_tab_unload(fw::App& app, TabId id) {
  const bool was_unloading = app.state<TabsState>().with_lock([&](TabsData& d) { return d.unloading.erase(id) > 0; });
  if (!was_unloading) return;
  if (auto webview = find_tab_webview(app, id)) webview->close();
}

}  // namespace vexaro::tabs
