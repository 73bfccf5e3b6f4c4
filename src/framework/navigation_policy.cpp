#include "framework/navigation_policy.h"

#include "framework/app.h"
#include "framework/opener.h"
#include "support/url.h"

namespace vexaro::fw {
namespace {

bool opener_takes(const std::string& url) {
  auto parsed = parse_url(url);
  return parsed && is_opener_scheme(parsed->scheme);
}

// A navigation the user asked for: a link or a form, or anything with a gesture.
bool user_followed(const NavigationRequest& r) {
  return r.type == NavigationType::LinkClicked || r.type == NavigationType::FormSubmitted || r.user_gesture;
}

}  // namespace

NavigationVerdict decide_main_webview_navigation(const NavigationRequest& r) {
  using Kind = NavigationRequest::Kind;
  switch (r.kind) {
    case Kind::Response:
      return r.main_frame_main_resource && !is_asset_origin_url(r.url) ? NavigationVerdict::Refuse
                                                                          : NavigationVerdict::Proceed;
    case Kind::CreateView:
      // A new window is never opened in the main webview.
      return r.user_gesture && opener_takes(r.url) ? NavigationVerdict::RefuseAndOpen : NavigationVerdict::Refuse;
    case Kind::Navigation:
      if (is_asset_origin_url(r.url) || r.url == "about:blank") return NavigationVerdict::Proceed;
      // A frame's own load; the top frame is held at load start.
      if (!user_followed(r)) return NavigationVerdict::Proceed;
      break;
    case Kind::NewWindow:
      if (!user_followed(r)) return NavigationVerdict::Refuse;
      break;
  }
  return opener_takes(r.url) ? NavigationVerdict::RefuseAndOpen : NavigationVerdict::Refuse;
}

bool main_webview_may_load(const std::string& url) { return is_asset_origin_url(url); }

bool main_webview_shows_load_error(const std::string& url) { return is_asset_origin_url(url); }

}  // namespace vexaro::fw
