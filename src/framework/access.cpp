/*
 * Matches page commands and opener URLs against an AccessPolicy. check_access parses a remote
 * page's URL once, then searches the denied table before the allowed one; any_grant_fits looks up
 * the command key and grant_fits tests one grant's origin and labels. Whatever no allowed grant
 * fits is refused, so an empty policy refuses every command. Nothing here keeps state between
 * calls.
 */
#include "framework/access.h"

#include "support/unicode.h"

namespace vexaro::fw {

std::string RemoteUrlPattern::to_string() const {
  std::string out = scheme + "://" + (any_subdomain ? "*." : "") + host;
  if (port == PortRule::Any) out += ":*";
  return out;
}

// With "a*c" on "abcc", the star first takes nothing, then "b", then "bc", until the final "c"
// matches and both ends are reached together.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative wildcard matching with backtracking to the last "*".
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    // The star is tested before the literal comparison; otherwise a "*" in the text would use it
    // up as an ordinary character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p, ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool remote_pattern_matches(const RemoteUrlPattern& pattern, const Url& url) {
  if (url.scheme != pattern.scheme || !url.host) return false;
  const std::string& host = *url.host;
  if (pattern.any_subdomain) {
    // The leading dot keeps "badexample.com" from matching the host "example.com". The size test
    // also keeps the subtraction below from wrapping.
    const std::string suffix = "." + pattern.host;
    if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0)
      return false;
  } else if (host != pattern.host) {
    return false;
  }
  // The parser drops a port equal to the scheme's default, so "default only" means none.
  return pattern.port == PortRule::Any || !url.port.has_value();
}

namespace {

bool labels_match(const std::vector<std::string>& patterns, const std::string& label) {
  for (const auto& p : patterns)
    if (glob_match(p, label)) return true;
  return false;
}

bool grant_fits(const CommandGrant& g, const std::string& window_label, const std::string& webview_label,
                const PageOrigin& origin, const std::optional<Url>& remote_url) {
  if (g.local != origin.local) return false;
  if (!g.local) {
    if (!g.remote || !remote_url || !remote_pattern_matches(*g.remote, *remote_url)) return false;
  }
  // Either label is enough, and an empty list matches nothing.
  return labels_match(g.webviews, webview_label) || labels_match(g.windows, window_label);
}

bool any_grant_fits(const std::map<std::string, std::vector<CommandGrant>>& table, const std::string& key,
                    const std::string& window_label, const std::string& webview_label, const PageOrigin& origin,
                    const std::optional<Url>& remote_url) {
  auto it = table.find(key);
  if (it == table.end()) return false;
  for (const auto& g : it->second)
    if (grant_fits(g, window_label, webview_label, origin, remote_url)) return true;
  return false;
}

}  // namespace

Result<void> check_access(const AccessPolicy& policy, const std::string& key, const std::string& window_label,
                          const std::string& webview_label, const PageOrigin& origin) {
  std::optional<Url> remote_url;
  if (!origin.local) {
    // An unparsable URL leaves remote_url empty, so no remote grant can fit and the call ends
    // refused.
    if (auto parsed = parse_url(origin.url)) remote_url = std::move(parsed).value();
  }
  const Error refused = make_error("Command " + echoed(key) + " not allowed by ACL");
  // A fitting denial wins over any allowed grant.
  if (any_grant_fits(policy.denied, key, window_label, webview_label, origin, remote_url)) return refused;
  if (!any_grant_fits(policy.allowed, key, window_label, webview_label, origin, remote_url)) return refused;
  return ok();
}

bool opener_scope_allows(const AccessPolicy& policy, const std::string& url) {
  for (const auto& pattern : policy.opener_scope)
    if (glob_match(pattern, url)) return true;
  return false;
}

}  // namespace vexaro::fw
