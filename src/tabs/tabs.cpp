#include "tabs/tabs.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "auth/session.h"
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

TabsState& model(fw::App& app) { return app.state<TabsState>(); }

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

// Wakes in progress. Concurrent activations of one asleep tab share the one build of its
// webview: the first to come builds it, the others wait for that build's outcome.
class TabWakes {
 public:
  struct Turn {
    bool builds = false;  // this caller builds; the others wait on `outcome`
    std::shared_future<Result<void>> outcome;
  };
  Turn join(TabId id) {
    std::lock_guard lock(mutex_);
    if (auto it = waking_.find(id); it != waking_.end()) return {false, it->second.outcome};
    auto& wake = waking_[id];
    wake.outcome = wake.promise.get_future().share();
    return {true, wake.outcome};
  }
  // Ends the wake of `id` with the builder's outcome (or the exception it ends with).
  void finish(TabId id, const Result<void>& outcome, std::exception_ptr failure = nullptr) {
    std::promise<Result<void>> promise;
    {
      std::lock_guard lock(mutex_);
      auto it = waking_.find(id);
      promise = std::move(it->second.promise);
      waking_.erase(it);
    }
    if (failure)
      promise.set_exception(failure);
    else
      promise.set_value(outcome);
  }

 private:
  struct Wake {
    std::promise<Result<void>> promise;
    std::shared_future<Result<void>> outcome;
  };
  std::mutex mutex_;
  std::map<TabId, Wake> waking_;
};

// The latest showing of a tab; a hide that waits for an earlier one's draw is dropped.
struct TabShows {
  std::atomic<std::uint64_t> latest{0};
};

// Makes `id` (none: Home) the active tab and shows it. `woken`: its webview was just built.
Result<void> activate_and_show(fw::App& app, std::optional<TabId> id, bool woken) {
  if (!model(app).activate(id, woken)) {
    if (woken) tear_down_late_webview(app, *id);
    return make_error("No tab " + std::to_string(*id));
  }
  show_active_tab(app, id);
  return ok();
}

// Builds an asleep tab's webview, wakes the tab and shows it. The tab is marked awake
// before the wake ends, so a later activation never builds a second webview.
Result<void> wake_and_activate(fw::App& app, TabId id) {
  auto& wakes = app.state<TabWakes>();
  auto turn = wakes.join(id);
  if (!turn.builds) {
    if (const auto& woken = turn.outcome.get(); !woken) return woken;
    return activate_and_show(app, id, false);
  }
  Result<void> outcome;
  try {
    outcome = [&]() -> Result<void> {
      const auto tab = model(app).find(id);
      if (!tab) return make_error("No tab " + std::to_string(id));
      // Another activation woke it between the caller's look and this turn.
      if (!tab->asleep) return activate_and_show(app, id, false);
      if (auto built = build_tab_webview(app, id, tab->url); !built) return built;
      return activate_and_show(app, id, true);
    }();
  } catch (...) {
    wakes.finish(id, outcome, std::current_exception());
    throw;
  }
  wakes.finish(id, outcome);
  return outcome;
}

}  // namespace

void manage_tab_model(fw::App& app) {
  app.manage(std::make_shared<TabWakes>());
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

Result<TabId> open_tab(fw::App& app, const std::string& url, const std::string& title) {
  auto parsed = parse_url(url);
  if (!parsed) return make_error("Invalid tab URL " + echoed(url) + ": " + parsed.error());
  const auto route = registry::route_for_url(app.state<registry::RegistryState>(), *parsed);
  return add_and_build_tab(app, title, route ? route->product_type : "", url, std::nullopt);
}

Result<TabId> open_preview_tab(fw::App& app, const std::filesystem::path& path) {
  std::error_code ec;
  // A NUL would end the path early for the system, which would then check another file.
  if (has_nul(path.native()) || !std::filesystem::is_regular_file(path, ec))
    return make_error(echoed(path.string()) + " is not a file");
  if (!preview::is_previewable(path))
    return make_error(echoed(to_valid_utf8(path.filename().native())) + " is not a format Vexaro can preview");
  if (!preview::find_player_bundle()) return make_error("This build has no preview renderer inside it.");
  const std::string name = to_valid_utf8(path.filename().native());
  const std::string title = name.empty() ? "Preview" : name;
  return add_and_build_tab(app, title, std::string(PREVIEW_PRODUCT_TYPE), "vexaro-quicklook://preview/", path);
}

void open_paths(fw::App& app, const std::vector<std::filesystem::path>& paths) {
  for (const auto& path : paths)
    if (auto r = open_preview_tab(app, path); !r) log_line(r.error());
}

Result<void> set_active_tab(fw::App& app, std::optional<TabId> id) {
  if (id) {
    const auto tab = model(app).find(*id);
    if (!tab) return make_error("No tab " + std::to_string(*id));
    if (tab->asleep) return wake_and_activate(app, *id);
  }
  return activate_and_show(app, id, false);
}

void activate_tab_off_main_thread(fw::App& app, std::optional<TabId> id) {
  app.run_thread([&app, id] {
    if (auto r = set_active_tab(app, id); !r) log_line(r.error());
  });
}

void open_tab_off_main_thread(fw::App& app, const std::string& url, const std::string& title) {
  app.run_thread([&app, url, title] {
    if (auto r = open_tab(app, url, title); !r) log_line(r.error());
  });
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
  activate_tab_off_main_thread(app, next);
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
  activate_tab_off_main_thread(app, keep);
}

void reorder_tabs(fw::App& app, const std::vector<TabId>& ids) { model(app).reorder(ids); }

void reload_tab_webview(fw::App& app, TabId id) {
  if (auto webview = find_tab_webview(app, id)) webview->reload();
}

void restore_tabs(fw::App& app) {
  if (auto saved = read_saved_tabs(open_tabs_path()))
    model(app).restore(*saved);
  else
    model(app).restore_found_nothing();
}

void confirm_unsaved(fw::App& app, const std::string& action, std::function<void(bool)> on_answer) {
  ask_unsaved_changes(app, unsaved_changes_question(app, action), std::move(on_answer));
}

bool confirm_unsaved(fw::App& app, const std::string& action) {
  auto answer = std::make_shared<std::promise<bool>>();
  auto result = answer->get_future();
  confirm_unsaved(app, action, [answer](bool confirmed) { answer->set_value(confirmed); });
  return result.get();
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

Result<json> open_product_tab(fw::App& app, const std::string& product_type) {
  const auto route = registry::route_by_product_type(app.state<registry::RegistryState>(), product_type);
  if (!route) return make_error("Unknown product " + echoed(product_type) + ". Was the registry pushed?");
  if (route->mode != registry::RouteMode::Tab) {
    if (auto r = fw::open_in_browser(app, route->origin); !r) return make_error(r.error());
    return json(nullptr);
  }
  // The new page is seeded with a fresh sign-in; whatever comes of it, the tab opens.
  if (auto* auth_state = app.try_state<auth::AuthState>()) auth::restore_or_refresh_session(app, *auth_state);
  auto id = open_tab(app, route->origin, route->label);
  if (!id) return make_error(id.error());
  return json(*id);
}

void close_all_tabs(fw::App& app) {
  forget_removed_tabs(app, model(app).close_all().tabs);
  show_active_tab(app, std::nullopt);
}

void register_commands(fw::CommandTable& table) {
  using fw::CommandKind;
  using fw::json_command;
  auto null_result = [](auto fn) {
    return json_command([fn](fw::App& app, const fw::Invoke& call) -> Result<json> {
      fn(app, call);
      return json(nullptr);
    });
  };
  table.add("preview_file", CommandKind::Async, json_command([](fw::App& app, const fw::Invoke& call) -> Result<json> {
              auto id = open_preview_tab(app, fw::arg<std::string>(call, "path"));
              if (!id) return make_error(id.error());
              return json(*id);
            }));
  table.add("preview_extensions", CommandKind::Async, json_command([](fw::App&, const fw::Invoke&) {
              json list = json::array();
              for (auto ext : preview::PREVIEW_EXTENSIONS) list.push_back(std::string(ext));
              return Result<json>(list);
            }));
  table.add("tab_state", CommandKind::Async, json_command([](fw::App& app, const fw::Invoke&) {
              return Result<json>(snapshot_to_json(snapshot_tabs(app)));
            }));
  table.add("activate_tab", CommandKind::Async, json_command([](fw::App& app, const fw::Invoke& call) -> Result<json> {
              if (auto r = set_active_tab(app, fw::optional_arg<std::uint32_t>(call, "id")); !r)
                return make_error(r.error());
              return json(nullptr);
            }));
  table.add("open_product_tab", CommandKind::Async, json_command([](fw::App& app, const fw::Invoke& call) {
              return open_product_tab(app, fw::arg<std::string>(call, "productType"));
            }));
  table.add("close_tab", CommandKind::Async, null_result([](fw::App& app, const fw::Invoke& call) {
              request_close_tab(app, fw::arg<std::uint32_t>(call, "id"));
            }));
  table.add("close_other_tabs", CommandKind::Async, null_result([](fw::App& app, const fw::Invoke& call) {
              request_close_other_tabs(app, fw::arg<std::uint32_t>(call, "id"));
            }));
  table.add("reorder_tabs", CommandKind::Async, null_result([](fw::App& app, const fw::Invoke& call) {
              reorder_tabs(app, fw::arg<std::vector<std::uint32_t>>(call, "ids"));
            }));
  table.add("reload_tab", CommandKind::Async, null_result([](fw::App& app, const fw::Invoke& call) {
              reload_tab_webview(app, fw::arg<std::uint32_t>(call, "id"));
            }));
  table.add("reload_all_tabs", CommandKind::Async, null_result([](fw::App& app, const fw::Invoke&) {
              for (TabId id : tab_ids(app)) reload_tab_webview(app, id);
            }));
  table.add("restore_tabs", CommandKind::Async,
            null_result([](fw::App& app, const fw::Invoke&) { restore_tabs(app); }));
  // Answered when the user answers: the task ends at once, so questions waiting their turn
  // hold no worker.
  table.add("confirm_unsaved", CommandKind::Async, [](fw::App& app, fw::Invoke& call) {
    confirm_unsaved(app, fw::arg<std::string>(call, "action"),
                    [responder = call.responder](bool confirmed) { responder->resolve(json(confirmed)); });
  });
}

}  // namespace vexaro::tabs
