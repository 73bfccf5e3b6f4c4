#include "webkit_prefs/webkit_prefs.h"

#include "framework/platform.h"
#include "registry/registry.h"
#include "support/log.h"
#include "support/url.h"

namespace vexaro::webkit_prefs {

void lift_frame_rate_cap(fw::App& app, fw::ChildWebviewSpec& spec) {
  if (!app.platform().has_webkit_feature(kNear60FpsFeature)) {
    log_line(std::string("WebKit has no ") + kNear60FpsFeature + "; tabs stay near 60 fps");
    return;
  }
  spec.disabled_features.emplace_back(kNear60FpsFeature);
}

void enable_clipboard_access(fw::App& app, fw::ChildWebviewSpec& spec) {
  spec.clipboard_access = true;
  // WebKitGTK's clipboard setting switches DOM paste on as well, and with it every page the
  // tab shows, of any origin, reads the clipboard whenever it likes: no gesture, no
  // permission request. Off, a read needs the user's gesture and asks below.
  spec.disabled_features.emplace_back(kDomPasteAllowedFeature);
  spec.allow_clipboard_read = [&app](const std::string& url) {
    auto parsed = parse_url(url);
    return parsed && registry::route_for_url(app.state<registry::RegistryState>(), *parsed).has_value();
  };
}

}  // namespace vexaro::webkit_prefs
