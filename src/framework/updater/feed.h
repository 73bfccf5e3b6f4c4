#pragma once
// The update feed: one JSON document naming the newest version and, per platform, where
// its package is and its minisign signature.
//
//   {"version": "0.1.47", "notes": "…", "pub_date": "2025-05-01T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…/….tar.gz", "signature": "<Base64>"}}}
//
// A feed for one platform may instead carry "url" and "signature" at the top. The
// signature is the Base64 of the whole minisign signature file.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"
#include "support/result.h"
#include "support/semver.h"

namespace vexaro::fw::updater {

// Feeds are small; a longer answer is refused.
inline constexpr std::size_t kMaxFeedBytes = 1024 * 1024;

struct Release {
  Version version;
  std::string url;        // https
  std::string signature;  // Base64 of the minisign signature file
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  json raw;  // the whole document as served
};

// The feed's platform key: "<target>-<arch>" ("linux-x86_64").
std::string platform_key(std::string_view target, std::string_view arch);

// Reads a feed and picks the package of this platform.
Result<Release> parse_feed(std::string_view text, std::string_view target, std::string_view arch);

// The signature's trusted comment binds the package to one release: the release script
// signs it as "vexaro-desktop <version> <platform key>". The feed itself is not signed,
// so without this a feed could offer an older signed package under a newer version.
std::string expected_trusted_comment(const Version& version, std::string_view target, std::string_view arch);

// Succeeds when `comment` names exactly `version` and this platform.
Result<void> check_trusted_comment(std::string_view comment, const Version& version, std::string_view target,
                                   std::string_view arch);

// An endpoint template with "{{target}}" and "{{arch}}" filled in.
std::string fill_endpoint(std::string endpoint, std::string_view target, std::string_view arch);

}  // namespace vexaro::fw::updater
