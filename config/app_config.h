#pragma once
// The program's whole built-in configuration, assembled once at start-up.
#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "framework/access.h"
#include "framework/assets.h"
#include "support/json_box.h"

namespace vexaro::config {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  bool operator==(const SemVer&) const = default;
};

// Parses "MAJOR.MINOR.PATCH" (no leading zeros); none on anything else.
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

struct MainWindowConfig {
  std::string label;
  std::string url;  // an application asset
  std::string title;
  double width = 0, height = 0;
  double min_width = 0, min_height = 0;
  std::string title_bar_style;
  bool hidden_title = false;
  double traffic_light_x = 0, traffic_light_y = 0;
  bool visible = true;
  bool drag_drop_enabled = true;
  bool use_https_scheme = false;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  MainWindowConfig main_window;
  bool private_api = false;       // element fullscreen on in every webview
  std::optional<std::string> csp;  // none: the page's HTML carries its policy
  std::string dev_url;             // development builds only; empty in release builds
  std::string frontend_dist;
  std::map<std::string, JsonBox> plugins;  // "deep-link", "updater"
};

struct RawImage {
  std::uint32_t width = 0, height = 0;
  std::span<const std::uint8_t> rgba;
};

struct AppContext {
  AppConfig config;
  PackageInfo package_info;
  RawImage default_window_icon;
  fw::AssetTable assets;
  fw::AccessPolicy access_policy;
};

AppContext build_app_context(fw::AssetTable assets);

// The deep-link schemes of the configuration ("vexaro").
std::vector<std::string> deep_link_schemes(const AppConfig& config);

}  // namespace vexaro::config
