/*
 * Builds the menu bar and the popup menus as lists of items, and turns a chosen item's id back
 * into an action. Fixed ids are matched in on_menu_event; the rest go to on_dynamic_menu_item,
 * which reads a position, a product type or a tab id from the text after a prefix, so the code
 * that builds an id and the code that reads it must agree on its form. Page actions such as reload
 * try the active tab first and use the main page when there is none. Tabs and routes are looked up
 * afresh for each choice.
 */
#include "menu/menu.h"

#include "framework/commands.h"
#include "framework/invoke.h"
#include "framework/platform.h"
#include "preview/previewable.h"
#include "support/label_number.h"
#include "support/log.h"
#include "support/url.h"
#include "tabs/page_scripts.h"
#include "tabs/tabs.h"

namespace vexaro::menu {
namespace {

using Kind = fw::MenuItem::Kind;

fw::MenuItem item(std::string id, std::string label, std::string accelerator = "") {
  return fw::MenuItem{Kind::Custom, std::move(id), std::move(label), std::move(accelerator), false, {}};
}
fw::MenuItem separator() { return fw::MenuItem{Kind::Separator, "", "", "", false, {}}; }
fw::MenuItem predefined(Kind kind) { return fw::MenuItem{kind, "", "", "", false, {}}; }
fw::MenuItem submenu(std::string label, std::vector<fw::MenuItem> children) {
  return fw::MenuItem{Kind::Submenu, "", std::move(label), "", false, std::move(children)};
}
// Editing keys typed on the keyboard go to the page itself; the menu shows them.
fw::MenuItem edit_item(std::string id, std::string label, std::string accelerator) {
  auto i = item(std::move(id), std::move(label), std::move(accelerator));
  i.accelerator_label_only = true;
  return i;
}

// An empty tab id stands for Home, the main window's own page, here and in cycle_target.
void show_home(fw::App& app) { tabs::activate_tab(app, std::nullopt); }

void run_edit_command(fw::App& app, std::string_view action, tabs::Shortcut shortcut) {
  eval_in_focused_page(app, tabs::EDIT_COMMAND_SCRIPT(action, shortcut));
}

// Only web addresses leave for the browser; the error is dropped.
void open_web_address(fw::App& app, const std::string& url) {
  auto parsed = parse_url(url);
  if (parsed && (parsed->scheme == "http" || parsed->scheme == "https")) (void)fw::open_in_browser(app, url);
}

// Takes the active tab's address. With no active tab, or when that tab yields no address, it falls
// back to the main page's address, which can be asked for only while the main window exists.
void open_in_browser_for_focus(fw::App& app) {
  std::optional<std::string> url;
  if (auto active = tabs::active_tab_id(app)) url = tabs::tab_url(app, *active);
  if (!url) {
    if (!app.main_window()) return;
    url = app.platform().page_url(fw::kMainWindowLabel);
  }
  if (url) open_web_address(app, *url);
}

}  // namespace

std::vector<fw::MenuItem> app_menu_items() {
  std::vector<fw::MenuItem> window = {
      item("tab-home", "Home", "Ctrl+T"),
      item("tab-close", "Close Tab", "Ctrl+W"),
      separator(),
      item("tab-next", "Next Tab", "Ctrl+Tab"),
      item("tab-prev", "Previous Tab", "Ctrl+Shift+Tab"),
  };
  // Position 1 is Home and the tabs follow it, so tab-select-3 is labelled "Tab 3" but selects the
  // second entry of the tab list.
  for (int n = 1; n <= 9; ++n)
    window.push_back(item(std::string(TAB_SELECT_PREFIX) + std::to_string(n), n == 1 ? "Home" : "Tab " + std::to_string(n),
                          "Ctrl+" + std::to_string(n)));
  // The loop keeps the temporary vector alive until it ends, so its items can be moved out instead
  // of copied.
  for (auto& i : std::vector<fw::MenuItem>{separator(), item("tab-reload", "Reload Tab", "Ctrl+R"),
                                           item("open-in-browser", "Open in Browser", "Ctrl+Shift+B"), separator(),
                                           predefined(Kind::Minimize), item("close-window", "Close Window", "Ctrl+Shift+W")})
    window.push_back(std::move(i));
  // The predefined items (About, Quit, Paste, Minimize) carry no id and have no branch in
  // on_menu_event. A custom item added here needs a branch there, or a prefix that
  // on_dynamic_menu_item knows; otherwise choosing it does nothing.
  return {
      submenu("Vexaro", {predefined(Kind::About), separator(), predefined(Kind::Quit)}),
      submenu("File", {item("open-file", "Open File\u2026", "Ctrl+O")}),
      submenu("Edit", {edit_item("edit-cut", "Cut", "Ctrl+X"), edit_item("edit-copy", "Copy", "Ctrl+C"),
                       predefined(Kind::Paste), edit_item("edit-select-all", "Select All", "Ctrl+A")}),
      submenu("Window", std::move(window)),
  };
}

Result<void> build_app_menu(fw::App& app) {
  // The handler holds app by reference, so app must outlive the installed menu.
  return app.platform().set_app_menu(fw::kMainWindowLabel, app_menu_items(), [&app](const std::string& id) { on_menu_event(app, id); });
}

void on_menu_event(fw::App& app, const std::string& id) {
  if (id == "edit-cut") {
    // The key named here matches the item's accelerator in app_menu_items; change the two
    // together, and likewise for copy and select all.
    run_edit_command(app, "cut", {"x", "KeyX", 88});
  } else if (id == "edit-copy") {
    run_edit_command(app, "copy", {"c", "KeyC", 67});
  } else if (id == "edit-select-all") {
    eval_in_focused_page(app, tabs::SELECT_ALL_SCRIPT({"a", "KeyA", 65}));
  } else if (id == "tab-home") {
    show_home(app);
  } else if (id == "tab-next") {
    cycle_tab(app, +1);
  } else if (id == "tab-prev") {
    cycle_tab(app, -1);
  } else if (id == "open-file") {
    open_file_dialog(app);
  } else if (id == "tab-close") {
    // Home cannot be closed as a tab, so there the same choice closes the main window.
    if (auto active = tabs::active_tab_id(app))
      tabs::request_close_tab(app, *active);
    else
      close_main_window(app);
  } else if (id == "tab-reload") {
    reload_current_page(app);
  } else if (id == "close-window") {
    close_main_window(app);
  } else if (id == "open-in-browser") {
    open_in_browser_for_focus(app);
  } else {
    on_dynamic_menu_item(app, id);
  }
}

std::optional<TabMenuChoice> parse_tab_menu_id(std::string_view id) {
  // A shorter id fails this comparison too, so the substr below never starts past the end.
  if (id.substr(0, TAB_MENU_PREFIX.size()) != TAB_MENU_PREFIX) return std::nullopt;
  const std::string_view rest = id.substr(TAB_MENU_PREFIX.size());
  // The last dash is the one to split at because an action may contain dashes itself:
  // "tab-menu-close-others-12" leaves "close-others-12", which gives the action "close-others" and
  // the id 12. The action is not checked here; on_dynamic_menu_item ignores those it does not
  // know.
  const auto dash = rest.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto number = parse_label_number(rest.substr(dash + 1));
  if (!number) return std::nullopt;
  return TabMenuChoice{std::string(rest.substr(0, dash)), *number};
}

void on_dynamic_menu_item(fw::App& app, const std::string& id) {
  const std::string_view view = id;
  if (view.size() > TAB_SELECT_PREFIX.size() && view.substr(0, TAB_SELECT_PREFIX.size()) == TAB_SELECT_PREFIX) {
    const auto n = parse_label_number(view.substr(TAB_SELECT_PREFIX.size()));
    // Zero has no entry, and the subtractions below rely on a number of at least 2.
    if (!n || *n == 0) return;
    if (*n == 1) {
      show_home(app);
      return;
    }
    const auto ids = tabs::tab_ids(app);
    // Number 2 is the first tab, at index 0. With three tabs, 4 passes the test and selects index
    // 2, while 5 would need a fourth tab and does nothing.
    if (ids.size() >= *n - 1) tabs::activate_tab(app, ids[*n - 2]);
    return;
  }
  if (view.substr(0, NEW_TAB_PREFIX.size()) == NEW_TAB_PREFIX) {
    const auto route =
        registry::route_by_product_type(app.state<registry::RegistryState>(), view.substr(NEW_TAB_PREFIX.size()));
    // The id holds only the product type, so a type that no longer has a route is ignored.
    if (!route) return;
    // Every mode other than Tab goes to the browser. Hidden routes get no item in
    // new_tab_menu_items, so its items lead here only with routes that were visible when the menu
    // was built.
    if (route->mode == registry::RouteMode::Tab) {
      if (auto id = tabs::open_tab(app, route->origin, route->label); !id) log_line(id.error());
    } else {
      (void)fw::open_in_browser(app, route->origin);
    }
    return;
  }
  if (auto choice = parse_tab_menu_id(view)) {
    if (choice->action == "close") {
      tabs::request_close_tab(app, choice->id);
    } else if (choice->action == "reload") {
      tabs::reload_tab_webview(app, choice->id);
    } else if (choice->action == "browser") {
      if (auto url = tabs::tab_url(app, choice->id)) open_web_address(app, *url);
    } else if (choice->action == "close-others") {
      tabs::request_close_other_tabs(app, choice->id);
    }
  }
}

// The tab id is written into each item id, so a choice acts on the tab the menu was built for,
// even if another tab is active by then. For tab 7 the first item is "tab-menu-close-7".
std::vector<fw::MenuItem> tab_menu_items(tabs::TabId id) {
  const std::string suffix = "-" + std::to_string(id);
  const std::string prefix(TAB_MENU_PREFIX);
  return {item(prefix + "close" + suffix, "Close Tab"), item(prefix + "close-others" + suffix, "Close Other Tabs"),
          item(prefix + "reload" + suffix, "Reload"), item(prefix + "browser" + suffix, "Open in Browser")};
}

std::vector<fw::MenuItem> new_tab_menu_items(const std::vector<registry::ProductRoute>& routes) {
  std::vector<fw::MenuItem> items;
  for (const auto& r : routes) {
    if (r.mode == registry::RouteMode::Hidden || !r.listed) continue;
    // The product type goes into the id and is what the later lookup uses; the label is for
    // display only, so the browser note can be added to it freely.
    items.push_back(item(std::string(NEW_TAB_PREFIX) + r.product_type,
                         r.mode == registry::RouteMode::Browser ? r.label + " (opens in browser)" : r.label));
  }
  return items;
}

std::optional<std::optional<tabs::TabId>> cycle_target(const std::vector<tabs::TabId>& ids,
                                                        std::optional<tabs::TabId> active, int step) {
  // Home is put in front of the tabs, so ids 5 and 8 give the entries Home, 5, 8. A list holding
  // Home alone has nowhere to go.
  std::vector<std::optional<tabs::TabId>> entries{std::nullopt};
  for (auto id : ids) entries.push_back(id);
  if (entries.size() == 1) return std::nullopt;
  // Stays 0 when the active id is not in the list, so cycling then starts from Home.
  long position = 0;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i] == active) position = static_cast<long>(i);
  const long n = static_cast<long>(entries.size());
  // The remainder of a negative number is negative in C++, hence the added n and the second
  // remainder. With three entries, a step of -1 from Home gives -1, then 2, the last tab; a step
  // of +1 from there gives 3, then 0, Home.
  const long next = ((position + step) % n + n) % n;
  return entries[static_cast<std::size_t>(next)];
}

void cycle_tab(fw::App& app, int step) {
  const auto ids = tabs::tab_ids(app);
  const auto active = tabs::active_tab_id(app);
  // Only the outer optional is tested. The inner one may be empty, and passing it on is what
  // activates Home.
  if (auto target = cycle_target(ids, active, step)) tabs::activate_tab(app, *target);
}

void eval_in_focused_page(fw::App& app, const std::string& script) {
  if (auto active = tabs::active_tab_id(app)) {
    // If the active tab's webview cannot be found, the script is dropped rather than run in the
    // main page, which is not the page the user chose it for.
    if (auto webview = tabs::find_tab_webview(app, *active)) webview->evaluate(script);
    return;
  }
  if (app.main_window()) app.platform().evaluate_script(fw::kMainWindowLabel, script);
}

void close_main_window(fw::App& app) {
  if (auto window = app.main_window()) window->close();
}

void reload_current_page(fw::App& app) {
  if (auto active = tabs::active_tab_id(app)) {
    tabs::reload_tab_webview(app, *active);
    return;
  }
  if (app.main_window()) app.platform().reload_page(fw::kMainWindowLabel);
}

std::vector<std::filesystem::path> local_paths(const std::vector<std::string>& uris) {
  std::vector<std::filesystem::path> out;
  for (const auto& uri : uris)
    if (auto p = file_url_to_path(uri)) out.push_back(std::move(*p));
  return out;
}

void open_file_dialog(fw::App& app) {
  fw::OpenFilesDialogSpec spec;
  spec.title = "Open a 3D file";
  spec.filter_name = "3D files";
  for (auto ext : preview::PREVIEW_EXTENSIONS) spec.extensions.emplace_back(ext);
  spec.multiple = true;
  // The answer comes through the callback, which holds app by reference, so app must still exist
  // when it arrives.
  app.platform().show_open_files_dialog(fw::kMainWindowLabel, spec,
                                        [&app](const auto& uris) { on_open_file_dialog_result(app, uris); });
}

void on_open_file_dialog_result(fw::App& app, const std::optional<std::vector<std::string>>& uris) {
  // No answer opens nothing. An answer without local files still reaches open_paths, with an empty
  // list.
  if (!uris) return;
  tabs::open_paths(app, local_paths(*uris));
}

Result<void> popup_menu_on_main_window(fw::App& app, std::vector<fw::MenuItem> items, double x, double y) {
  // Checked before posting because this is the last point where the caller can get an error: the
  // popup's own result is dropped, so success means only that the menu was queued.
  if (!app.main_window()) return make_error("The main window is gone");
  x = fw::clamp_menu_coordinate(x);
  y = fw::clamp_menu_coordinate(y);
  // The task may run after this function has returned, so it owns the items and the clamped
  // coordinates; only app is held by reference.
  app.platform().post_to_main([&app, items = std::move(items), x, y] {
    (void)app.platform().popup_menu(fw::kMainWindowLabel, items, x, y);
  });
  return ok();
}

void register_commands(fw::CommandTable& table) {
  table.add("show_tab_menu", fw::CommandKind::Async, fw::null_command([](fw::App& app, const fw::Invoke& call) {
              const auto id = fw::arg<std::uint32_t>(call, "id");
              const auto x = fw::arg<double>(call, "x");
              const auto y = fw::arg<double>(call, "y");
              return popup_menu_on_main_window(app, tab_menu_items(id), x, y);
            }));
  table.add("show_new_tab_menu", fw::CommandKind::Async, fw::null_command([](fw::App& app, const fw::Invoke& call) {
              const auto x = fw::arg<double>(call, "x");
              const auto y = fw::arg<double>(call, "y");
              // The routes are read at each call, so the menu shows the registry as it stands when
              // it is asked for.
              auto items = new_tab_menu_items(registry::registry_routes(app.state<registry::RegistryState>()));
              return popup_menu_on_main_window(app, std::move(items), x, y);
            }));
}

}  // namespace vexaro::menu
