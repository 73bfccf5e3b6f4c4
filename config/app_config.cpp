/*
 * Assembles the application's context: build_app_context takes over the caller's asset table,
 * fills the configuration from fixed values and build settings, then adds package details, the
 * window icon and the access policy. The package version is parsed from the configuration's own
 * version string, so the two agree. deep_link_schemes reads the plugin entry written here back out
 * of a finished configuration.
 */
#include "config/app_config.h"

#include "build_settings.h"
#include "config/permissions.h"
#include "config/window_icon.h"
#include "framework/app.h"
#include "framework/json.h"
#include "support/semver.h"

namespace vexaro::config {

std::optional<SemVer> parse_semver(std::string_view text) {
  const auto v = parse_version(text);
  // A pre-release or build part is refused rather than dropped: 1.2.3 gives {1, 2, 3}, while
  // 1.2.3-beta.1 and 1.2.3+5 give none.
  if (!v || !v->pre_release.empty() || !v->build.empty()) return std::nullopt;
  return SemVer{v->major, v->minor, v->patch};
}

namespace {

MainWindowConfig main_window_config() {
  MainWindowConfig w;
  w.label = fw::kMainWindowLabel;
  w.url = "index.html";
  w.title = "Vexaro";
  w.width = 1440, w.height = 900;
  w.min_width = 1024, w.min_height = 640;
  w.title_bar_style = "Overlay";
  w.hidden_title = true;
  w.traffic_light_x = 18, w.traffic_light_y = 24;
  w.visible = false;
  w.drag_drop_enabled = false;
  w.use_https_scheme = true;
  return w;
}

json updater_settings() {
  // Doubled braces are ordinary characters in a C++ literal, so {{target}} and {{arch}} stay in
  // the stored endpoints as placeholders.
  const std::string first = std::string("https://") + build::kUpdateCdnHost + "/desktop/latest-{{target}}-{{arch}}.json";
  const std::string second = std::string("https://") + build::kPlatformDomain + "/download/desktop/latest-{{target}}.json";
  json v = json::object();
  v["endpoints"] = json::array({first, second});
  v["pubkey"] = build::kUpdatePubkey;
  v["windows"] = json{{"installMode", "passive"}};
  return v;
}

}  // namespace

AppContext build_app_context(fw::AssetTable assets) {
  AppContext ctx;
  AppConfig& c = ctx.config;
  c.product_name = "Vexaro";
  c.version = build::kVersion;
  c.identifier = "com.vexaro.desktop";
  c.main_window = main_window_config();
  c.private_api = true;
  c.csp = std::nullopt;
  c.dev_url = build::kDevUrl;
  c.frontend_dist = "../dist";
  c.plugins["deep-link"] = json{{"desktop", json{{"schemes", json::array({"vexaro"})}}}};
  c.plugins["updater"] = updater_settings();

  ctx.package_info.name = "Vexaro";
  ctx.package_info.version = *parse_semver(c.version);  // a constant that parses
  ctx.package_info.authors = "Vexaro";
  ctx.package_info.description = "Desktop launcher for the Vexaro XR products";
  ctx.package_info.package_name = "vexaro-desktop";

  ctx.default_window_icon = RawImage{kWindowIconSize, kWindowIconSize, window_icon_rgba()};
  ctx.assets = std::move(assets);
  ctx.access_policy = build_access_policy();
  return ctx;
}

std::vector<std::string> deep_link_schemes(const AppConfig& config) {
  std::vector<std::string> out;
  auto it = config.plugins.find("deep-link");
  if (it == config.plugins.end()) return out;
  // This path must mirror the nesting build_app_context writes: "desktop", then "schemes". A
  // configuration without the plugin entry has already returned an empty list.
  for (const auto& s : it->second.value().at("desktop").at("schemes")) out.push_back(s.get<std::string>());
  return out;
}

}  // namespace vexaro::config
