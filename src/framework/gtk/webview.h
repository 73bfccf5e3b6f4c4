#pragma once
// The embedding of WebKit: how a webview is made (its own content manager and settings,
// the command bridge), and every signal of a webview and of the shared context, each
// handed to a named handler here. The main webview's navigation policy and a tab's page
// callbacks are decided in these handlers; the decisions themselves are pure functions
// (framework/navigation_policy.h) or the tab's own callbacks.
#include <webkit2/webkit2.h>

#include <string>

#include "framework/webviews.h"

namespace vexaro::fw::gtk {

class GtkPlatform;
class GtkChildWebview;

// The program's own script world of every webview: the input reports of the opener's
// gate run there (framework/opener_gate.h), out of the pages' reach.
inline constexpr char kInputWorld[] = "vexaro-input";
// The message handler there (web/scripts/input_origin.ts posts to it).
inline constexpr char kInputHandlerName[] = "vexaroInput";

struct WebviewOptions {
  std::string label;
  std::string window_label;
  bool controlled_by_automation = false;
  bool element_fullscreen = false;
};

// The main window's webview: the bridge, and navigation confined to the asset origin.
// Main thread.
WebKitWebView* create_main_webview(GtkPlatform& platform, const WebviewOptions& options);

// A tab's webview with the spec's scripts, clipboard rule and switched-off features; its
// signals go to `child`'s spec callbacks. Main thread.
WebKitWebView* create_child_webview(GtkPlatform& platform, const WebviewOptions& options, const ChildWebviewSpec& spec);
void connect_child_signals(GtkChildWebview& child);

// Follows the downloads of every webview of the context (tabs report theirs).
void connect_context_signals(GtkPlatform& platform, WebKitWebContext* context);

}  // namespace vexaro::fw::gtk
