/*
 * Handles paths as plain text, except for file_size_or_zero, which asks the file system.
 */
#include "quicklook/paths.h"

#include <glib.h>
#include <sys/stat.h>

#include <vector>

namespace vexaro::quicklook {

std::string last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The trimming stops at one character, so "///" gives "/" while "/a/b/" gives "b".
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1));
}

std::string path_extension(std::string_view path) {
  const std::string name = last_component(path);
  const auto dot = name.rfind('.');
  // A name like "a." passes this test but still yields an empty extension.
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::string lowercase(std::string_view text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
  gchar* lower = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(lower);
  g_free(lower);
  return out;
}

std::string standardize_path(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  // The bound includes size() itself; the empty part found there, as after a trailing slash, is
  // dropped.
  while (i <= path.size()) {
    auto end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    const auto part = path.substr(i, end - i);
    if (part == "..") {
      // With nothing left to remove, ".." is ignored, so "/a/../../b" becomes "/b" and never
      // climbs above the root.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = end + 1;
  }
  std::string out;
  for (const auto part : parts) out.append("/").append(part);
  return out.empty() ? "/" : out;
}

std::uint64_t file_size_or_zero(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace vexaro::quicklook
