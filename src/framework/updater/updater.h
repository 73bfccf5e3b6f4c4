#pragma once
// The self-updater: asks the update feed for a newer version, downloads its package with
// progress, checks its minisign signature against the built-in key, installs it as a new
// version of the per-user install and records the executable to restart into.
//
// It fails closed: a feed that cannot be read, a signature that does not verify under the
// configured key or whose trusted comment names another version or platform than the
// feed offers, a version that is not newer, or a program that is not a per-user
// install (nothing of it could be replaced) never changes anything. Feeds and packages are
// fetched over https only, redirects included.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/json.h"
#include "framework/updater/feed.h"
#include "framework/updater/install_layout.h"
#include "support/https_get.h"
#include "support/result.h"

namespace vexaro::fw {
class App;
}

namespace vexaro::fw::updater {

// What fills the endpoints' {{target}} and {{arch}}.
inline constexpr const char* kTarget = "linux";
#if defined(__x86_64__)
inline constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
inline constexpr const char* kArch = "aarch64";
#elif defined(__i386__)
inline constexpr const char* kArch = "i686";
#elif defined(__arm__)
inline constexpr const char* kArch = "armv7";
#else
#error "no update feed name for this processor"
#endif

// Packages larger than this are refused before they are kept.
inline constexpr std::size_t kMaxPackageBytes = std::size_t{512} << 20;

// The "updater" plugin settings: endpoint templates in order, and the Base64 of the
// minisign public key file.
struct Settings {
  std::vector<std::string> endpoints;
  std::string pubkey;
};
Settings read_settings(const json& plugin);

// One event of a download, as the page receives it:
//   {"event":"Started","data":{"contentLength":N or null}}
//   {"event":"Progress","data":{"chunkLength":N}}
//   {"event":"Finished"}
using DownloadEventSink = std::function<void(const json& event)>;

class Updater {
 public:
  struct Options {
    Settings settings;
    std::string current_version;
    std::string target = kTarget;
    std::string arch = kArch;
    // The install this program runs from, or why there is none.
    Result<InstallLayout> layout = make_error("no install layout");
    http::HttpsGetOptions feed_http;
    http::HttpsGetOptions package_http;
    ExtractLimits extract_limits;
  };

  explicit Updater(Options options);
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Options for the running program: its layout found from its own executable, the
  // build's time and size limits.
  static Options for_this_program(const json& plugin_settings, std::string current_version);

  // The newest release as the page's update object {rid, currentVersion, version, date,
  // body, rawJson} when it is newer than the running version, else none. Endpoints are
  // tried in order until one answers a feed. A program that is not a per-user install
  // answers none without asking.
  Result<std::optional<json>> check();

  // Downloads the package of the update `rid` from check, reporting progress to
  // `on_event`, and checks its signature. The verified bytes are kept for install.
  Result<void> download(std::uint32_t rid, const DownloadEventSink& on_event);

  // Installs the downloaded package of `rid` and makes it the current version.
  Result<void> install(std::uint32_t rid);

  // The program a restart executes: the newly installed version's executable after an
  // install, else this program itself.
  std::filesystem::path restart_executable() const;

  // Abandons transfers under way and refuses new ones (at exit).
  void stop();

 private:
  struct Package {
    std::uint32_t rid = 0;
    std::string bytes;
  };

  // The first feed an endpoint answers; none when an endpoint answers 204 (nothing to offer).
  Result<std::optional<Release>> fetch_release();
  std::optional<Release> release_for(std::uint32_t rid) const;
  Result<void> verify_package(const Release& release, std::string_view bytes) const;

  const Options options_;
  std::atomic<bool> stopping_{false};
  http::HttpsGetOptions feed_http_;
  http::HttpsGetOptions package_http_;

  mutable std::mutex mutex_;  // guards the members below, for one read or one update
  std::map<std::uint32_t, Release> releases_;
  std::uint32_t next_rid_ = 1;
  std::optional<Package> package_;
  std::optional<std::filesystem::path> installed_executable_;
  bool told_no_layout_ = false;

  std::mutex busy_;  // one download or install at a time
};

// The executable a restart of `app` runs (see Updater::restart_executable); this
// program itself when the application has no updater.
std::filesystem::path restart_executable(App& app);

// Stops the application's updater, if it has one.
void stop_updater(App& app);

}  // namespace vexaro::fw::updater
