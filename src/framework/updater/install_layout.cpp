#include "framework/updater/install_layout.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/random.h"
#include "support/semver.h"

namespace vexaro::fw::updater {
namespace {

namespace fs = std::filesystem;

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// A directory of ours that we may change.
Result<void> writable_own_directory(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return make_error(os_error(dir.string()));
  if (!S_ISDIR(st.st_mode)) return make_error(dir.string() + " is not a directory");
  if (st.st_uid != ::geteuid()) return make_error(dir.string() + " belongs to another user");
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return make_error(dir.string() + " is read-only");
  return ok();
}

Result<void> sync_path(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return make_error(os_error(path.string()));
  const int r = ::fsync(fd);
  ::close(fd);
  if (r != 0) return make_error(os_error("sync " + path.string()));
  return ok();
}

// Writes every file and directory under `dir` to disk, so the version is whole on disk
// before it can become current.
Result<void> sync_tree(const fs::path& dir) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const bool is_dir = it->is_directory(ec);
    if (auto synced = sync_path(it->path(), is_dir ? O_DIRECTORY : 0); !synced) return synced;
  }
  if (ec) return make_error(dir.string() + ": " + ec.message());
  return sync_path(dir, O_DIRECTORY);
}

Result<void> sync_directory(const fs::path& dir) { return sync_path(dir, O_DIRECTORY); }

// Moves `from` to `to`; when `to` exists (an earlier unfinished install of the same
// version), the two are exchanged in one step and `from` then holds the old copy.
Result<bool> move_into_place(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return false;
  if (errno != EEXIST) return make_error(os_error("rename to " + to.string()));
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0)
    return make_error(os_error("exchange with " + to.string()));
  return true;
}

constexpr std::string_view kStagingPrefix = ".incoming-";
constexpr std::string_view kLinkPrefix = ".current-";

Result<void> switch_current(const fs::path& root, const std::string& version) {
  const fs::path link = root / (std::string(kLinkPrefix) + random_hex(8));
  const std::string target = "versions/" + version;
  if (::symlink(target.c_str(), link.c_str()) != 0) return make_error(os_error("link " + link.string()));
  if (::rename(link.c_str(), (root / "current").c_str()) != 0) {
    const auto error = os_error("switch " + (root / "current").string());
    ::unlink(link.c_str());
    return make_error(error);
  }
  // The switch is made. Should the directory not reach the disk, a crash could only bring
  // back the previous link, which still names a whole version.
  (void)sync_directory(root);
  return ok();
}

// What an install cut short by a crash left behind: unpacked directories that never got
// their version's name, and links that were never renamed to `current`.
void remove_leftovers(const fs::path& root) {
  std::error_code ec;
  for (const auto& [dir, prefix] : {std::pair{root / "versions", kStagingPrefix}, std::pair{root, kLinkPrefix}}) {
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().rfind(prefix, 0) != 0) continue;
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
}

// The version `current` names, when it names one.
std::optional<Version> current_version(const fs::path& root) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(root / "current", ec);
  if (ec || target.parent_path() != "versions") return std::nullopt;
  return parse_version(target.filename().string());
}

bool is_executable_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

}  // namespace

Result<InstallLayout> find_install_layout(const fs::path& executable) {
  const fs::path bin = executable.parent_path();
  const fs::path version_dir = bin.parent_path();
  const fs::path versions = version_dir.parent_path();
  if (!executable.is_absolute() || bin.filename() != "bin" || versions.filename() != "versions")
    return make_error(executable.string() + " is not in a per-user install (<root>/versions/<version>/bin/)");
  const fs::path root = versions.parent_path();
  struct stat st {};
  if (::lstat((root / "current").c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
    return make_error(root.string() + " has no current version link");
  for (const auto& dir : {root, versions})
    if (auto w = writable_own_directory(dir); !w) return make_error(w.error());
  return InstallLayout{root, fs::path("bin") / executable.filename()};
}

Result<fs::path> install_version(const InstallLayout& layout, const std::string& version, std::string_view package,
                                 const ExtractLimits& limits) {
  if (version.empty() || version == "." || version == ".." || version.find('/') != std::string::npos ||
      version.front() == '.')
    return make_error("the version cannot name a directory: " + version);
  // `current` never moves back: a newer version installed meanwhile (by a newer program
  // of this install) stays.
  if (const auto offered = parse_version(version)) {
    const auto installed = current_version(layout.root);
    if (installed && compare_versions(*installed, *offered) == std::strong_ordering::greater)
      return make_error("a newer version is already current: " + installed->text);
  }
  remove_leftovers(layout.root);

  const fs::path versions = layout.root / "versions";
  std::string pattern = (versions / (std::string(kStagingPrefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return make_error(os_error("create a directory in " + versions.string()));
  const fs::path staging = pattern;
  auto discard = [&staging] {
    std::error_code ec;
    fs::remove_all(staging, ec);
  };

  if (auto unpacked = extract_package(package, staging, limits); !unpacked) {
    discard();
    return make_error(unpacked.error());
  }
  if (!is_executable_file(staging / layout.program)) {
    discard();
    return make_error("the update package holds no " + layout.program.string());
  }
  if (::chmod(staging.c_str(), 0755) != 0) {
    const auto error = os_error("chmod " + staging.string());
    discard();
    return make_error(error);
  }
  if (auto synced = sync_tree(staging); !synced) {
    discard();
    return make_error(synced.error());
  }

  const fs::path destination = versions / version;
  auto moved = move_into_place(staging, destination);
  if (!moved) {
    discard();
    return make_error(moved.error());
  }
  if (*moved) discard();  // the older copy of this version, exchanged out
  if (auto synced = sync_directory(versions); !synced) return make_error(synced.error());
  if (auto switched = switch_current(layout.root, version); !switched) return make_error(switched.error());
  return destination / layout.program;
}

}  // namespace vexaro::fw::updater
