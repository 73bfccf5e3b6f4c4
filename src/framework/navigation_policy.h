#pragma once
// What a webview does with a navigation.
//
// The main webview shows only the application's own page: a link the user follows
// elsewhere goes to the system opener, frames may load web pages, and the top frame never
// leaves the asset origin. A tab's webview hands a link clicked with Ctrl or Shift to the
// system opener, as the main webview does; everything else there is the tab's own rule.
//
// WebKit does not say which frame a navigation action is for. So nothing that might be a
// frame's own load is ever handed over (only what the user clicked is), and the top frame
// of the main webview is held in three other places: content rules that block its
// documents from anywhere but the asset origin before their request is sent, its main
// resource's response, and a refused load that would show an error page.
#include <string>

namespace vexaro::fw {

// WebKit's navigation types.
enum class NavigationType { LinkClicked, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

// The modifier keys held when a navigation was asked for.
struct NavigationModifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;  // the Super, Meta or Hyper key
};

struct NavigationRequest {
  enum class Kind {
    Navigation,  // a navigation action in some frame
    NewWindow,   // a navigation that asks for a new window
    CreateView,  // the page asks for a new webview (window.open and the like)
    Response,    // the response to a request of some frame
  };
  Kind kind = Kind::Navigation;
  std::string url;
  NavigationType type = NavigationType::Other;
  bool user_gesture = false;
  unsigned mouse_button = 0;  // 1 for the primary button; 0 when no button caused it
  NavigationModifiers modifiers;
  bool main_frame_main_resource = false;  // Response: the top frame's document
};

enum class NavigationVerdict {
  Proceed,         // WebKit's own handling
  Refuse,          // ignored
  RefuseAndOpen,   // ignored, and the URL goes to the system opener
};

// A link the user clicked with the primary button while holding Ctrl or Shift (and
// neither Alt nor Super), to an http, https, mailto or tel URL: RefuseAndOpen. Anything
// else: Proceed (the webview's own rule decides). Both kinds of webview ask this first.
NavigationVerdict decide_modified_link_click(const NavigationRequest& request);

NavigationVerdict decide_main_webview_navigation(const NavigationRequest& request);

// Whether the top frame may go on loading `url` once its load has started (else it is
// stopped).
bool main_webview_may_load(const std::string& url);

// Whether a failed top-frame load of `url` shows WebKit's error page. A load that was
// refused leaves the page as it was.
bool main_webview_shows_load_error(const std::string& url);

// WebKit content rules (JSON) for the main webview: a top-frame document from anywhere
// but the asset origin is blocked before its request is sent.
std::string main_webview_content_rules();

}  // namespace vexaro::fw
