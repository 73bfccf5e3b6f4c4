/*
 * Parses a semantic version into its parts and orders two parsed versions. Parsing cuts the text
 * from the back, build metadata first and then the pre-release, until the three numbers are left;
 * one bad part rejects the whole text. Comparing relies on numeric identifiers having no leading
 * zeros, which parsing enforces, and ignores build metadata.
 */
#include "support/semver.h"

#include <algorithm>
#include <charconv>

namespace vexaro {
namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// None for a leading zero ("01") and for a value beyond 64 bits, which from_chars reports as an
// error.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Empty pieces are kept, so "1..2" gives "1", "" and "2" and the callers' checks can reject the
// empty one.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// Numeric identifiers have no leading zeros, so the longer one is the larger.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  // By length "9" ranks below "10", which plain text order would reverse. A numeric identifier
  // ranks below one with letters.
  const bool na = is_digits(a), nb = is_digits(b);
  if (na && nb) {
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  if (text.empty() || text.size() > kMaxVersionLength) return std::nullopt;
  Version v;
  v.text = std::string(text);
  std::string_view rest = text;
  // The "+" is cut first because build metadata may itself hold a "-": "1.0.0+a-b" has no
  // pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    const auto build = rest.substr(plus + 1);
    for (auto id : split(build, '.'))
      if (!is_identifier(id)) return std::nullopt;
    v.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  // Only the first "-" separates; "1.0.0-x-y" has the one identifier "x-y".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto id : split(rest.substr(dash + 1), '.')) {
      // Numeric identifiers may exceed any integer type; they are compared as text.
      if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
      v.pre_release.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split(rest, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major, v.minor = *minor, v.patch = *patch;
  return v;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above every pre-release of the same numbers.
  const bool release_a = a.pre_release.empty(), release_b = b.pre_release.empty();
  if (release_a || release_b) {
    if (release_a == release_b) return std::strong_ordering::equal;
    return release_a ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  // The shared identifiers are equal here, so the longer list ranks higher: 1.0.0-alpha comes
  // before 1.0.0-alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace vexaro
