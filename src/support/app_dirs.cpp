/*
 * Works out the application's data, cache and runtime directories from the environment, with the
 * home directory as fallback for the first two. It only builds paths and creates nothing.
 */
#include "support/app_dirs.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace vexaro {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  std::filesystem::path p(v);
  if (!p.is_absolute()) return std::nullopt;  // the XDG spec says relative values are ignored
  return p;
}

std::optional<std::filesystem::path> home_dir() {
  if (auto h = absolute_env("HOME")) return h;
  // Used when HOME is unset, empty or relative; the user database then supplies the directory.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> xdg_dir(const char* var, const char* fallback) {
  if (auto d = absolute_env(var)) return *d / kAppIdentifier;
  if (auto h = home_dir()) return *h / fallback / kAppIdentifier;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> app_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
std::optional<std::filesystem::path> app_cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }
// Has no fallback and gets no kAppIdentifier appended, unlike the two above.
std::optional<std::filesystem::path> runtime_dir() { return absolute_env("XDG_RUNTIME_DIR"); }

}  // namespace vexaro
