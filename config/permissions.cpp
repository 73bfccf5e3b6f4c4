/*
 * Builds the access policy in two layers from the same command tables. add_manifests declares the
 * permissions, an allow and a deny entry for each command, and build_access_policy then fills the
 * map from command to the grants that let a page call it. A command added to a granted table
 * therefore gets both its declaration and its grant, while one in the ungranted table is declared
 * and nothing more. Grants come in two kinds: local ones for the main window's page and remote
 * ones for product pages in tabs.
 */
#include "config/permissions.h"

#include <string>
#include <utility>
#include <vector>

#include "build_settings.h"
#include "framework/app.h"

namespace vexaro::config {
namespace {

using fw::CommandGrant;
using fw::PermissionManifest;
using fw::PortRule;
using fw::RemoteUrlPattern;

struct Family {
  // Used as the manifest's key, in the command key "plugin:<name>|<command>" and, for framework
  // families, in "<name>:default".
  const char* name;
  std::vector<const char*> defaults;  // the family's default set: granted to the main page
  std::vector<const char*> extra;     // granted beyond the default set
};

// Framework and plugin commands granted to the main window's page, by family.
const std::vector<Family>& granted_families() {
  // Moving a command between the two lists of a family changes the manifest's default set but not
  // what the main page may call, since both lists are granted alike.
  static const std::vector<Family> families = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "framework_version"},
       {}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}, {}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"},
       {}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}, {}},
      {"resources", {"close"}, {}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       {}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}, {}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
        "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
        "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
        "scale_factor", "scene_identifier", "theme", "title"},
       {"close", "minimize", "start_dragging", "toggle_maximize"}},
      {"opener", {"open_url", "reveal_item_in_dir"}, {}},
      {"process", {}, {"restart"}},
      {"updater", {"check", "download", "download_and_install", "install"}, {}},
  };
  return families;
}

// Commands a family knows but grants to no page.
const std::vector<std::pair<const char*, std::vector<const char*>>>& ungranted_framework_commands() {
  // These lists feed the manifests alone. "window" and "process" also appear among the granted
  // families, so their commands here join a manifest that already exists.
  static const std::vector<std::pair<const char*, std::vector<const char*>>> list = {
      {"window", {"set_size", "set_position", "set_title", "set_fullscreen", "hide", "show", "set_focus", "unmaximize",
                  "maximize", "unminimize", "destroy"}},
      {"process", {"exit"}},
      {"deep-link", {"get_current", "register", "unregister", "is_registered"}},
      {"dialog", {"open", "save", "message", "ask", "confirm"}},
  };
  return list;
}

// Used for permission ids only: is_always_on_top becomes is-always-on-top. The keys of the allowed
// map keep the underscores.
std::string kebab(std::string_view command) {
  std::string s(command);
  for (char& c : s)
    if (c == '_') c = '-';
  return s;
}

// The grant is tied to one webview label and sets no remote pattern, unlike the grants for product
// pages.
CommandGrant main_page_grant() {
  CommandGrant g;
  g.local = true;
  g.webviews = {fw::kMainWindowLabel};
  return g;
}

// Each pattern becomes a grant of its own for every product page command, so the four here add
// four grants per command. The platform domain is matched over https on the default port;
// localhost over http or https on any port.
std::vector<RemoteUrlPattern> product_page_url_patterns() {
  const std::string domain = build::kPlatformDomain;
  return {
      RemoteUrlPattern{"https", domain, true, PortRule::DefaultOnly},
      RemoteUrlPattern{"https", domain, false, PortRule::DefaultOnly},
      RemoteUrlPattern{"https", "localhost", false, PortRule::Any},
      RemoteUrlPattern{"http", "localhost", false, PortRule::Any},
  };
}

// Granted families must come before ungranted commands: the first loop assigns whole manifests,
// the second adds to them. In the other order, the assignment for "window" would discard entries
// such as allow-set-size.
void add_manifests(fw::AccessPolicy& policy) {
  PermissionManifest app_acl;
  auto add_program = [&](std::string_view command) {
    // The first list of a Permission holds allowed commands, the second denied ones: activate_tab
    // gives allow-activate-tab and deny-activate-tab, each naming activate_tab in its own list.
    app_acl.permissions["allow-" + kebab(command)] = fw::Permission{{std::string(command)}, {}};
    app_acl.permissions["deny-" + kebab(command)] = fw::Permission{{}, {std::string(command)}};
  };
  for (auto c : kMainWindowProgramCommands) add_program(c);
  for (auto c : fw::PRODUCT_PAGE_COMMANDS) add_program(c);
  policy.manifests["__app-acl__"] = std::move(app_acl);

  std::vector<std::string> core_defaults;
  for (const auto& f : granted_families()) {
    PermissionManifest m;
    std::vector<std::string> defaults;
    auto add = [&](const char* command, bool in_default) {
      const std::string id = "allow-" + kebab(command);
      m.permissions[id] = fw::Permission{{command}, {}};
      m.permissions["deny-" + kebab(command)] = fw::Permission{{}, {command}};
      if (in_default) defaults.push_back(id);
    };
    for (auto c : f.defaults) add(c, true);
    for (auto c : f.extra) add(c, false);
    // The three names excluded here keep their manifests but stay out of the core default set. A
    // new family that is not part of the framework has to be added to this test, or core will
    // include its defaults.
    const bool framework_family = std::string_view(f.name) != "opener" && std::string_view(f.name) != "process" &&
                                  std::string_view(f.name) != "updater";
    // "process" has no defaults, so its default set stays unset. Each framework family in the
    // table has some, so every "<name>:default" collected for core refers to a set that exists.
    if (!defaults.empty()) m.default_set = defaults;
    if (framework_family) core_defaults.push_back(std::string(f.name) + ":default");
    policy.manifests[f.name] = std::move(m);
  }
  for (const auto& [family, commands] : ungranted_framework_commands()) {
    // operator[] returns the family's existing manifest or creates an empty one, as for
    // "deep-link" and "dialog", which therefore have permissions but no default set.
    auto& m = policy.manifests[family];
    for (auto c : commands) {
      m.permissions["allow-" + kebab(c)] = fw::Permission{{c}, {}};
      m.permissions["deny-" + kebab(c)] = fw::Permission{{}, {c}};
    }
  }
  // The core manifest holds no permissions of its own, just references to the default sets of the
  // framework families, such as "window:default".
  PermissionManifest core;
  core.default_set = core_defaults;
  policy.manifests["core"] = std::move(core);
}

}  // namespace

fw::AccessPolicy build_access_policy() {
  fw::AccessPolicy policy;
  add_manifests(policy);

  // Program commands are keyed by their bare name, family commands with a prefix: "activate_tab"
  // against "plugin:window|close".
  for (auto c : kMainWindowProgramCommands) policy.allowed[std::string(c)].push_back(main_page_grant());
  for (const auto& f : granted_families()) {
    for (auto c : f.defaults) policy.allowed["plugin:" + std::string(f.name) + "|" + c].push_back(main_page_grant());
    for (auto c : f.extra) policy.allowed["plugin:" + std::string(f.name) + "|" + c].push_back(main_page_grant());
  }

  for (auto c : fw::PRODUCT_PAGE_COMMANDS) {
    for (const auto& pattern : product_page_url_patterns()) {
      CommandGrant g;
      g.local = false;
      g.remote = pattern;
      g.webviews = {"tab-*"};
      // Grants are appended, so a command present in both program lists would keep its main page
      // grant beside these. The pattern and the webview label sit in one grant, which ties the
      // origin to the tab webviews.
      policy.allowed[std::string(c)].push_back(g);
    }
  }

  policy.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  return policy;
}

}  // namespace vexaro::config
