#pragma once
// Adjustments of WebKit settings for tab webviews that WebKit's defaults do not give:
// rendering not held near 60 frames per second, and clipboard access for product pages.
#include "framework/app.h"
#include "framework/webviews.h"

namespace vexaro::webkit_prefs {

inline constexpr const char* kNear60FpsFeature = "PreferPageRenderingUpdatesNear60FPS";
// Clipboard reads by script without the user's gesture and without a permission request.
inline constexpr const char* kDomPasteAllowedFeature = "DOMPasteAllowed";

// Switches the 60-fps feature off in the tab's settings, or logs that WebKit has no such
// feature. Main thread (it reads WebKit's feature list).
void lift_frame_rate_cap(fw::App& app, fw::ChildWebviewSpec& spec);

// Lets page script use the clipboard, and grants clipboard reads (on the user's gesture)
// without WebKit's paste confirmation to pages on a registered product origin; pages of
// other origins are refused.
void enable_clipboard_access(fw::App& app, fw::ChildWebviewSpec& spec);

}  // namespace vexaro::webkit_prefs
