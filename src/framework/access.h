#pragma once
// Per-webview command permissions: which page may call which command. Checked for every
// page command before it is dispatched.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "support/url.h"

namespace vexaro::fw {

enum class PortRule { DefaultOnly, Any };

// A remote page pattern: scheme, host (exact, or any subdomain at any depth), port rule.
// Path, query and fragment are not constrained.
struct RemoteUrlPattern {
  std::string scheme;
  std::string host;
  bool any_subdomain = false;  // "*." + host: matches names under host, not host itself
  PortRule port = PortRule::DefaultOnly;

  std::string to_string() const;  // "https://*.example.com", "http://localhost:*"
};

struct CommandGrant {
  bool local = false;                      // pages served by the application itself
  std::optional<RemoteUrlPattern> remote;  // set when !local
  std::vector<std::string> windows;        // window label globs
  std::vector<std::string> webviews;       // webview label globs
};

struct Permission {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionManifest {
  std::map<std::string, Permission> permissions;
  std::optional<std::vector<std::string>> default_set;
};

struct AccessPolicy {
  std::map<std::string, PermissionManifest> manifests;  // by family: "__app-acl__", "core", "window", …
  std::map<std::string, std::vector<CommandGrant>> allowed;  // by command key
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::vector<std::string> opener_scope;  // URL globs the system opener may be given
};

// The page a call comes from: local when its URL is on the application's asset origin.
struct PageOrigin {
  bool local = false;
  std::string url;
};

// "*" matches any run of characters (also none); every other character matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

bool remote_pattern_matches(const RemoteUrlPattern& pattern, const Url& url);

// The access decision. Fails with "Command <key> not allowed by ACL".
Result<void> check_access(const AccessPolicy& policy, const std::string& key, const std::string& window_label,
                          const std::string& webview_label, const PageOrigin& origin);

// Whether the system opener may be given `url` under the policy's opener scope.
bool opener_scope_allows(const AccessPolicy& policy, const std::string& url);

}  // namespace vexaro::fw
