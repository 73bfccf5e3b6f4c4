#include "framework/navigation_policy.h"

#include "framework/json.h"

#include "framework/app.h"
#include "framework/opener.h"
#include "support/url.h"

namespace vexaro::fw {
namespace {

bool opener_takes(const std::string& url) {
  auto parsed = parse_url(url);
  return parsed && is_opener_scheme(parsed->scheme);
}

bool is_web_url(const std::string& url) {
  auto parsed = parse_url(url);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https");
}

// A link the user clicked (a script's a.click() carries no gesture).
bool user_clicked_link(const NavigationRequest& r) {
  return r.type == NavigationType::LinkClicked && r.user_gesture;
}

NavigationVerdict open_or_refuse(const std::string& url) {
  return opener_takes(url) ? NavigationVerdict::RefuseAndOpen : NavigationVerdict::Refuse;
}

// `text` as a literal in a content rule's regular expression.
std::string regex_literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".*+?^$()[]{}|\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

NavigationVerdict decide_modified_link_click(const NavigationRequest& r) {
  const auto& m = r.modifiers;
  const bool modified = (m.ctrl || m.shift) && !m.alt && !m.super;
  if (r.kind == NavigationRequest::Kind::Navigation && user_clicked_link(r) && r.mouse_button == 1 && modified &&
      opener_takes(r.url))
    return NavigationVerdict::RefuseAndOpen;
  return NavigationVerdict::Proceed;
}

NavigationVerdict decide_main_webview_navigation(const NavigationRequest& r) {
  using Kind = NavigationRequest::Kind;
  switch (r.kind) {
    case Kind::Response:
      return r.main_frame_main_resource && !is_asset_origin_url(r.url) ? NavigationVerdict::Refuse
                                                                          : NavigationVerdict::Proceed;
    case Kind::CreateView:
      // A new window is never opened in the main webview; one the user asked for goes to
      // the opener.
      return r.user_gesture ? open_or_refuse(r.url) : NavigationVerdict::Refuse;
    case Kind::NewWindow:
      // A link the user clicked, or a script run by the user's click; never a form.
      if (!r.user_gesture || r.type == NavigationType::FormSubmitted) return NavigationVerdict::Refuse;
      return open_or_refuse(r.url);
    case Kind::Navigation:
      if (is_asset_origin_url(r.url)) return NavigationVerdict::Proceed;
      if (user_clicked_link(r)) return open_or_refuse(r.url);
      // mailto and tel have nowhere to load: run by the user's click (a script's
      // location.assign), they go to the opener.
      if (r.user_gesture && opener_takes(r.url) && !is_web_url(r.url)) return NavigationVerdict::RefuseAndOpen;
      // Frames show web pages only: about:blank, about:srcdoc, data:, blob: and the rest
      // could be the top frame leaving the asset origin, and nothing tells which frame
      // this is.
      if (!is_web_url(r.url)) return NavigationVerdict::Refuse;
      // A frame's own load, scripted or a form: it stays in the frame. Were it the top
      // frame, the content rules stop it before its request.
      return NavigationVerdict::Proceed;
  }
  return NavigationVerdict::Refuse;
}

bool main_webview_may_load(const std::string& url) { return is_asset_origin_url(url); }

bool main_webview_shows_load_error(const std::string& url) { return is_asset_origin_url(url); }

std::string main_webview_content_rules() {
  const json rules = json::array({
      {{"trigger", {{"url-filter", ".*"}, {"resource-type", {"document"}}, {"load-context", {"top-frame"}}}},
       {"action", {{"type", "block"}}}},
      {{"trigger", {{"url-filter", "^" + regex_literal(std::string(kAssetOrigin) + "/")}}},
       {"action", {{"type", "ignore-previous-rules"}}}},
  });
  return rules.dump();
}

}  // namespace vexaro::fw
