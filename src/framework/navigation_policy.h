#pragma once
// What the main webview does with a navigation. It shows only the application's own page:
// a link the user follows elsewhere goes to the system opener, frames may load other
// origins, and the top frame never leaves the asset origin.
//
// WebKit does not say which frame a navigation decision is for, so the top frame is held
// in three places: when its load starts, at its main resource's response, and when a
// refused load would show an error page.
#include <string>

namespace vexaro::fw {

// WebKit's navigation types.
enum class NavigationType { LinkClicked, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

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
  bool main_frame_main_resource = false;  // Response: the top frame's document
};

enum class NavigationVerdict {
  Proceed,         // WebKit's own handling
  Refuse,          // ignored
  RefuseAndOpen,   // ignored, and the URL goes to the system opener
};

NavigationVerdict decide_main_webview_navigation(const NavigationRequest& request);

// Whether the top frame may go on loading `url` once its load has started (else it is
// stopped).
bool main_webview_may_load(const std::string& url);

// Whether a failed top-frame load of `url` shows WebKit's error page. A load that was
// refused leaves the page as it was.
bool main_webview_shows_load_error(const std::string& url);

}  // namespace vexaro::fw
