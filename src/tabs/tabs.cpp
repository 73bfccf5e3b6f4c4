#include "tabs/tabs.h"

#include <cstdint>
#include <stdexcept>

#include "auth/session.h"
#include "framework/invoke.h"
#include "framework/platform.h"
#include "preview/previewable.h"
#include "registry/registry.h"
#include "support/log.h"
#include "support/unicode.h"
#include "support/url.h"
#include "tabs/main_window.h"
#include "tabs/saved_tabs.h"
#include "tabs/unload.h"
#include "tabs/webview.h"

namespace vexaro::tabs {
namespace {

TabsState& model(fw::App& app) { return tab_model(app); }

// A tab closed (or signed out) while its webview was being built: the close found no
// webview to tear down, so the new one goes now, never shown.
void tear_down_late_webview(fw::App& app, TabId id) {
  if (!model(app).is_unloading(id)) start_webview_teardown(app, id);
}

// A new, active tab record and its webview. On a failed build the record goes again and
// the tab that was active comes back; a tab closed while it was built is torn down.
Result<TabId> add_and_build_tab(fw::App& app, const std::string& title, const std::string& product_type,
                                const std::string& url, const std::optional<std::filesystem::path>& file) {
  const auto opening = model(app).begin_open(title, product_type, url);
  if (auto built = build_tab_webview(app, opening.id, url, file); !built) {
    const auto active = model(app).abandon_open(opening);
    forget_removed_tabs(app, {opening.id});
    show_active_tab(app, active);
    return make_error(built.error());
  }
  if (!model(app).finish_open(opening.id)) {
    tear_down_late_webview(app, opening.id);
    return make_error("The tab was closed while it opened");
  }
  show_active_tab(app, opening.id);
  return opening.id;
}

// The latest showing of a tab; a hide that waits for an earlier one's draw is dropped.
struct TabShows {
  std::uint64_t latest = 0;
};

// Shows `id` (none: Home) and makes it the active tab. `woken`: its webview was just built.
// The tab goes on screen first; the strip's redraw and the saved file follow the model.
Result<void> activate_and_show(fw::App& app, std::optional<TabId> id, bool woken) {
  if (id && !model(app).find(*id)) {
    if (woken) tear_down_late_webview(app, *id);
    return make_error("No tab " + std::to_string(*id));
  }
  show_active_tab(app, id);
  model(app).activate(id, woken);
  return ok();
}

}  // namespace

Result<fw::Reply> id_or_error(const Result<TabId>& id) {
  if (!id) return make_error(id.error());
  return fw::Reply(*id);
}

void manage_tab_model(fw::App& app) {
  app.manage(std::make_shared<TabShows>());
  auto state = std::make_shared<TabsState>();
  state->observe([&app](const TabsChange& change) {
    if (change.kind == TabsChangeKind::SavesResumed) return;  // the strip has not changed
    app.emit_to(fw::kMainWindowLabel, TABS_STATE_EVENT, snapshot_to_json(change.snapshot));
  });
  app.manage(std::make_shared<UnsavedChangesQuestions>());
  if (auto path = open_tabs_path()) {
    auto file = std::make_shared<SavedTabsFile>(std::move(*path));
    state->observe([file](const TabsChange& change) { file->observe(change); });
    app.manage(std::move(file));
  }
  app.manage(std::move(state));
}

TabsState& tab_model(fw::App& app) {
  if (!app.platform().is_main_thread()) throw std::logic_error("the tab model is used on the main thread only");
  return app.state<TabsState>();
}

Result<TabId> open_tab(fw::App& app, const std::string& url, const std::string& title) {
  auto parsed = parse_url(url);
  if (!parsed) return make_error("Invalid tab URL " + echoed(url) + ": " + parsed.error());
  const auto route = registry::route_for_url(app.state<registry::RegistryState>(), *parsed);
  return add_and_build_tab(app, title, route ? route->product_type : "", url, std::nullopt);
}

Result<PreviewFile> check_preview_file(const std::filesystem::path& path) {
  std::error_code ec;
  // A NUL would end the path early for the system, which would then check another file.
  if (has_nul(path.native()) || !std::filesystem::is_regular_file(path, ec))
    return make_error(echoed(path.string()) + " is not a file");
  if (!preview::is_previewable(path))
    return make_error(echoed(to_valid_utf8(path.filename().native())) + " is not a format Vexaro can preview");
  if (!preview::find_player_bundle()) return make_error("This build has no preview renderer inside it.");
  const std::string name = to_valid_utf8(path.filename().native());
  return PreviewFile{path, name.empty() ? "Preview" : name};
}

Result<TabId> open_preview_tab(fw::App& app, const PreviewFile& file) {
  return add_and_build_tab(app, file.title, std::string(PREVIEW_PRODUCT_TYPE), "vexaro-quicklook://preview/",
                           file.path);
}

void open_paths(fw::App& app, const std::vector<std::filesystem::path>& paths) {
  if (paths.empty()) return;
  if (app.platform().is_main_thread()) {
    app.spawn([&app, paths] { open_paths(app, paths); });
    return;
  }
  for (const auto& path : paths) {
    app.platform().post_to_main([&app, file = check_preview_file(path)] {
      if (!file) {
        log_line(file.error());
        return;
      }
      if (auto id = open_preview_tab(app, *file); !id) log_line(id.error());
    });
  }
}

Result<void> set_active_tab(fw::App& app, std::optional<TabId> id) {
  if (id) {
    const auto tab = model(app).find(*id);
    if (!tab) return make_error("No tab " + std::to_string(*id));
    if (tab->asleep) {
      if (auto built = build_tab_webview(app, *id, tab->url); !built) return built;
      return activate_and_show(app, id, true);
    }
  }
  return activate_and_show(app, id, false);
}

void activate_tab(fw::App& app, std::optional<TabId> id) {
  if (auto r = set_active_tab(app, id); !r) log_line(r.error());
}

void show_active_tab(fw::App& app, std::optional<TabId> id) {
  if (!app.main_window()) return;
  const std::string shown = id ? tab_label(*id) : "";
  auto* shows = app.try_state<TabShows>();
  const std::uint64_t turn = shows ? ++shows->latest : 0;
  // Hides every tab webview but the shown one, unless a later showing came meanwhile
  // (it hides what it does not show itself). Webviews closed meanwhile are gone.
  auto hide_others = [&app, shows, turn, shown] {
    if (shows && shows->latest != turn) return;
    for (const auto& webview : app.platform().child_webviews(fw::kMainWindowLabel))
      if (webview->label() != fw::kMainWindowLabel && webview->label() != shown) webview->hide();
  };
  std::shared_ptr<fw::ChildWebview> shown_webview;
  for (const auto& webview : app.platform().child_webviews(fw::kMainWindowLabel))
    if (!shown.empty() && webview->label() == shown) shown_webview = webview;
  if (!shown_webview) {
    // Home: the window's own page lies under every tab and is always drawn.
    hide_others();
    if (!id) app.platform().focus_window_page(fw::kMainWindowLabel);
    return;
  }
  // A webview that was hidden draws its page a little after it is shown: the tab shown
  // before stays up beneath it until then, so no frame shows neither.
  shown_webview->show();
  shown_webview->focus();
  shown_webview->when_drawn(hide_others);
}

TabsSnapshot snapshot_tabs(fw::App& app) { return model(app).snapshot(); }

void request_close_tab(fw::App& app, TabId id) {
  const auto tab = model(app).find(id);
  if (!tab || !tab->dirty) {
    close_tab_and_activate_next(app, id);
    return;
  }
  const std::string message =
      "\u201C" + tab->title + "\u201D has changes that have not been saved. Closing this tab loses them.";
  ask_unsaved_changes(app, message, [&app, id](bool confirmed) {
    if (confirmed) close_tab_and_activate_next(app, id);
  });
}

void close_tab_and_activate_next(fw::App& app, TabId id) {
  const auto next = remove_tab(app, id);
  activate_tab(app, next);
}

void request_close_other_tabs(fw::App& app, TabId keep) {
  const std::size_t dirty = model(app).unsaved_count(keep);
  if (dirty == 0) {
    on_close_others_answer(app, keep);
    return;
  }
  ask_unsaved_changes(app, unsaved_changes_message(dirty, "Closing them"), [&app, keep](bool confirmed) {
    if (confirmed) on_close_others_answer(app, keep);
  });
}

void on_close_others_answer(fw::App& app, TabId keep) {
  // Tabs opened while the question was open are closed too.
  forget_removed_tabs(app, model(app).close_others(keep).tabs);
  activate_tab(app, keep);
}

void reorder_tabs(fw::App& app, const std::vector<TabId>& ids) { model(app).reorder(ids); }

void reload_tab_webview(fw::App& app, TabId id) {
  if (!model(app).find(id)) return;
  if (auto webview = find_tab_webview(app, id)) webview->reload();
}

void restore_tabs(fw::App& app, const std::optional<std::vector<PersistedTab>>& saved) {
  if (saved)
    model(app).restore(*saved);
  else
    model(app).restore_found_nothing();
}

void confirm_unsaved(fw::App& app, const std::string& action, std::function<void(bool)> on_answer) {
  ask_unsaved_changes(app, unsaved_changes_question(app, action), std::move(on_answer));
}

std::optional<TabId> active_tab_id(fw::App& app) { return model(app).active(); }

std::vector<TabId> tab_ids(fw::App& app) { return model(app).ids(); }

std::optional<std::string> tab_url(fw::App& app, TabId id) {
  const auto stored = model(app).find(id);
  if (!stored) return std::nullopt;
  if (auto webview = find_tab_webview(app, id))
    if (auto current = webview->url()) return current;
  return stored->url;
}

std::shared_ptr<fw::ChildWebview> find_tab_webview(fw::App& app, TabId id) {
  if (!app.main_window()) return nullptr;
  return app.platform().child_webview(tab_label(id));
}

void open_product_tab(fw::App& app, const std::string& product_type, std::function<void(Result<fw::Reply>)> done) {
  const auto route = registry::route_by_product_type(app.state<registry::RegistryState>(), product_type);
  if (!route) {
    done(make_error("Unknown product " + echoed(product_type) + ". Was the registry pushed?"));
    return;
  }
  if (route->mode != registry::RouteMode::Tab) {
    if (auto r = fw::open_in_browser(app, route->origin); !r)
      done(make_error(r.error()));
    else
      done(fw::Reply());
    return;
  }
  auto open = [&app, origin = route->origin, label = route->label, done = std::move(done)] {
    done(id_or_error(open_tab(app, origin, label)));
  };
  auto* auth_state = app.try_state<auth::AuthState>();
  if (!auth_state) {
    open();
    return;
  }
  // The new page is seeded with a fresh sign-in; whatever comes of it, the tab opens.
  app.spawn([&app, auth_state, open = std::move(open)]() mutable {
    auth::restore_or_refresh_session(app, *auth_state);
    app.platform().post_to_main(std::move(open));
  });
}

void close_all_tabs(fw::App& app) {
  auto close = [&app] {
    forget_removed_tabs(app, model(app).close_all().tabs);
    show_active_tab(app, std::nullopt);
  };
  if (app.platform().is_main_thread()) {
    close();
    return;
  }
  try {
    app.platform().run_on_main_and_wait(close);
  } catch (const fw::MainLoopEnded&) {
    // The program is exiting: no tab is shown any more.
  }
}

}  // namespace vexaro::tabs
