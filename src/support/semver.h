#pragma once
// Semantic versions (MAJOR.MINOR.PATCH, an optional pre-release after "-" and optional
// build metadata after "+") and their precedence, as the update feed writes them.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexaro {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
  std::string build;                     // metadata; never part of precedence
  std::string text;                      // as written
};

// Longer texts are refused: a version also names a directory of the install.
inline constexpr std::size_t kMaxVersionLength = 128;

// Strict reading: numbers without leading zeros, non-empty identifiers of ASCII letters,
// digits and "-", numeric pre-release identifiers without leading zeros. None otherwise.
std::optional<Version> parse_version(std::string_view text);

// Precedence: major, minor, patch numerically; a pre-release before its release;
// pre-release identifiers one by one (numbers numerically and before words, words in
// ASCII order, a shorter list first when all else is equal). Build metadata is ignored.
std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace vexaro
