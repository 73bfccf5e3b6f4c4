/*
 * Carries an update through three calls that must come in order: check, download and install.
 * check stores the release it found under a numeric id, download fetches and verifies that
 * release's package and keeps the bytes in memory, and install takes those bytes, verifies them
 * again and unpacks them as a new version. mutex_ is held only for short reads and writes of the
 * shared members, while busy_ is held for the whole of a download or install. stop sets a flag
 * that the transfers watch through their cancel pointer.
 */
#include "framework/updater/updater.h"

#include <chrono>
#include <system_error>

#include "build_settings.h"
#include "framework/app.h"
#include "support/base64.h"
#include "support/log.h"
#include "support/minisign.h"

namespace vexaro::fw::updater {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Progress is passed on at most this often; the chunk lengths in between are summed.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

constexpr const char* kSelfExecutable = "/proc/self/exe";

json started_event(std::optional<std::uint64_t> content_length) {
  return json{{"event", "Started"},
              {"data", json{{"contentLength", content_length ? json(*content_length) : json(nullptr)}}}};
}
json progress_event(std::uint64_t chunk_length) {
  return json{{"event", "Progress"}, {"data", json{{"chunkLength", chunk_length}}}};
}
json finished_event() { return json{{"event", "Finished"}}; }

std::optional<json> optional_json(const std::optional<std::string>& text) {
  return text ? std::optional<json>(json(*text)) : std::nullopt;
}

Result<minisign::PublicKey> configured_key(const std::string& pubkey) {
  const auto text = base64_decode(pubkey);
  if (!text) return make_error("the update key is not valid Base64");
  return minisign::parse_public_key(*text);
}

}  // namespace

// Lenient by design of its tests: a value of the wrong type is skipped and leaves the default, so
// bad settings show up only later, as a failed check or verification.
Settings read_settings(const json& plugin) {
  Settings s;
  if (!plugin.is_object()) return s;
  if (auto it = plugin.find("endpoints"); it != plugin.end() && it->is_array())
    for (const auto& e : *it)
      if (e.is_string()) s.endpoints.push_back(e.get<std::string>());
  if (auto it = plugin.find("pubkey"); it != plugin.end() && it->is_string()) s.pubkey = it->get<std::string>();
  return s;
}

// The HTTP options are copied out of the const options_ because their cancel pointer must aim at
// this object's own stopping_. That address has to stay valid, so the object can be neither copied
// nor moved.
Updater::Updater(Options options) : options_(std::move(options)) {
  feed_http_ = options_.feed_http;
  feed_http_.base.cancel = &stopping_;
  package_http_ = options_.package_http;
  package_http_.base.cancel = &stopping_;
}

Updater::Options Updater::for_this_program(const json& plugin_settings, std::string current_version) {
  Options o;
  o.settings = read_settings(plugin_settings);
  o.current_version = std::move(current_version);
  std::error_code ec;
  // canonical resolves the link to a real path, which find_install_layout requires. A failure here
  // is kept inside o.layout instead of being returned, so the program still gets an updater, one
  // whose check finds nothing.
  const fs::path self = fs::canonical(kSelfExecutable, ec);
  o.layout = ec ? Result<InstallLayout>(make_error("the program's own path is unknown: " + ec.message()))
                : find_install_layout(self);

  o.feed_http.base.connect_timeout = std::chrono::seconds(10);
  o.feed_http.base.total_timeout = std::chrono::seconds(30);
  o.feed_http.base.max_body_bytes = kMaxFeedBytes;
  o.package_http.base.connect_timeout = std::chrono::seconds(10);
  // A package may take far longer than a feed: at the 512 MiB cap, 30 minutes still demands about
  // 0.28 MiB/s on average.
  o.package_http.base.total_timeout = std::chrono::minutes(30);
  o.package_http.base.max_body_bytes = kMaxPackageBytes;
  o.package_http.stall_timeout = std::chrono::seconds(60);
  // Test builds trust their loopback feed's certificate authority; release builds leave
  // this empty and trust the system's authorities only.
  o.feed_http.base.ca_file = o.package_http.base.ca_file = build::kUpdateCaFile;
  return o;
}

// Walks the endpoints in order. A 204 or a feed that parses ends the walk, even if its release is
// not newer, since check does that comparison. A transport error, another status or an unreadable
// feed is logged and the next endpoint is tried; if all fail, their reasons are joined with "; ".
Result<std::optional<Release>> Updater::fetch_release() {
  if (options_.settings.endpoints.empty()) return make_error("no update endpoint is configured");
  std::string failures;
  for (const auto& endpoint : options_.settings.endpoints) {
    if (stopping_) return make_error("the update check was cancelled");
    const std::string url = fill_endpoint(endpoint, options_.target, options_.arch);
    auto answer = http::https_get(url, {{"Accept", "application/json"}}, feed_http_);
    std::string failure;
    if (!answer) {
      failure = answer.error();
    } else if (answer->status == 204) {
      return std::optional<Release>();  // the feed has nothing newer to offer
    } else if (answer->status != 200) {
      failure = "answered " + http::status_line_text(answer->status);
    } else {
      auto release = parse_feed(answer->body, options_.target, options_.arch);
      if (release) return std::optional<Release>(std::move(*release));
      failure = release.error();
    }
    log_line("update feed " + url + " failed: " + failure);
    failures += (failures.empty() ? "" : "; ") + failure;
  }
  return make_error("no update feed could be read: " + failures);
}

Result<std::optional<json>> Updater::check() {
  if (!options_.layout) {
    // Having no layout is a normal state, not an error, so it is logged on the first check only;
    // the lock covers told_no_layout_.
    std::lock_guard lock(mutex_);
    if (!told_no_layout_) log_line("updates are off: " + options_.layout.error());
    told_no_layout_ = true;
    return std::optional<json>();
  }
  const auto current = parse_version(options_.current_version);
  if (!current) return make_error("the running version is not a semantic version: " + options_.current_version);

  auto fetched = fetch_release();
  if (!fetched) return make_error(fetched.error());
  auto& release = *fetched;
  // Equal versions give none too, so a feed that offers the running version is no update.
  if (!release || compare_versions(release->version, *current) != std::strong_ordering::greater)
    return std::optional<json>();

  json update = json::object();
  {
    std::lock_guard lock(mutex_);
    const std::uint32_t rid = next_rid_++;
    update["rid"] = rid;
    update["currentVersion"] = options_.current_version;
    update["version"] = release->version.text;
    update["date"] = optional_json(release->pub_date).value_or(json(nullptr));
    update["body"] = optional_json(release->notes).value_or(json(nullptr));
    update["rawJson"] = release->raw;
    // The move comes last because the lines above still read from release. Entries of earlier
    // checks stay in the map, so their ids remain usable.
    releases_[rid] = std::move(*release);
  }
  return std::optional<json>(std::move(update));
}

// Returns a copy, so callers can work with the release through a long transfer without holding
// mutex_.
std::optional<Release> Updater::release_for(std::uint32_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = releases_.find(rid);
  if (it == releases_.end()) return std::nullopt;
  return it->second;
}

// Both the key and the signature are Base64 around minisign text, so each is decoded and then
// parsed. The trusted comment is compared only after the signature has verified, and ties the
// bytes to this release, target and architecture.
Result<void> Updater::verify_package(const Release& release, std::string_view bytes) const {
  auto key = configured_key(options_.settings.pubkey);
  if (!key) return make_error("the update key cannot be used: " + key.error());
  const auto signature_text = base64_decode(release.signature);
  if (!signature_text) return make_error("the update's signature is not valid Base64");
  auto signature = minisign::parse_signature(*signature_text);
  if (!signature) return make_error("the update's signature cannot be read: " + signature.error());
  if (auto verified = minisign::verify(*key, *signature, bytes); !verified)
    return make_error("the update's signature is not valid: " + verified.error());
  return check_trusted_comment(signature->trusted_comment, release.version, options_.target, options_.arch);
}

Result<void> Updater::download(std::uint32_t rid, const DownloadEventSink& on_event) {
  const auto release = release_for(rid);
  if (!release) return make_error("no update with id " + std::to_string(rid));
  // try_to_lock makes a second caller fail at once instead of waiting out a transfer that may last
  // many minutes.
  std::unique_lock busy(busy_, std::try_to_lock);
  if (!busy.owns_lock()) return make_error("an update is already being downloaded or installed");
  if (stopping_) return make_error("the download was cancelled");

  auto emit = [&on_event](const json& event) {
    if (on_event) on_event(event);
  };
  std::uint64_t unreported = 0;
  auto last_report = Clock::now();
  http::BodyProgress progress;
  progress.started = [&](std::optional<std::uint64_t> length) { emit(started_event(length)); };
  // Sums chunks until 100 ms have passed since the last report. Chunks of 16384 bytes arriving at
  // 30, 60 and 110 ms give one event of 49152 at 110 ms.
  progress.received = [&](std::size_t n) {
    unreported += n;
    if (Clock::now() - last_report < kProgressInterval) return;
    emit(progress_event(unreported));
    unreported = 0;
    last_report = Clock::now();
  };
  auto answer = http::https_get(release->url, {}, package_http_, &progress);
  if (!answer) return make_error("the update could not be downloaded: " + answer.error());
  if (answer->status != 200)
    return make_error("the update could not be downloaded: the server answered " +
                      http::status_line_text(answer->status));
  // Sends the remainder held back by the interval, so the reported lengths add up to everything
  // received. Finished marks the end of the transfer only; the signature is checked after it, and
  // the return value tells whether the package was accepted.
  if (unreported > 0) emit(progress_event(unreported));
  emit(finished_event());

  if (auto verified = verify_package(*release, answer->body); !verified) return verified;
  std::lock_guard lock(mutex_);
  // Replaces a package kept for any other id. A download that fails earlier leaves the previous
  // package untouched.
  package_ = Package{rid, std::move(answer->body)};
  return ok();
}

Result<void> Updater::install(std::uint32_t rid) {
  const auto release = release_for(rid);
  if (!release) return make_error("no update with id " + std::to_string(rid));
  std::unique_lock busy(busy_, std::try_to_lock);
  if (!busy.owns_lock()) return make_error("an update is already being downloaded or installed");
  if (!options_.layout) return make_error("this program cannot be updated: " + options_.layout.error());
  const auto current = parse_version(options_.current_version);
  // Compared again here because release_for accepts any id that check has handed out.
  if (!current || compare_versions(release->version, *current) != std::strong_ordering::greater)
    return make_error("the update is not newer than the running version");

  std::optional<Package> package;
  {
    std::lock_guard lock(mutex_);
    // The package is taken out whatever its id, so an attempt that gets this far uses it up, and a
    // retry after a failure needs a new download. Moving from an optional leaves it engaged, hence
    // the reset.
    if (package_ && package_->rid == rid) package = std::move(package_);
    package_.reset();
  }
  if (!package) return make_error("the update has not been downloaded");
  // The bytes unpacked are the bytes checked here, in this call.
  if (auto verified = verify_package(*release, package->bytes); !verified) return verified;

  auto executable = install_version(*options_.layout, release->version.text, package->bytes, options_.extract_limits);
  if (!executable) return make_error("the update could not be installed: " + executable.error());
  log_line("installed update " + release->version.text + " as " + executable->string());
  std::lock_guard lock(mutex_);
  installed_executable_ = std::move(*executable);
  return ok();
}

// The stored path is set only after install_version has succeeded, so a failed install still
// restarts the running program.
fs::path Updater::restart_executable() const {
  std::lock_guard lock(mutex_);
  return installed_executable_.value_or(fs::path(kSelfExecutable));
}

// Returns without waiting. fetch_release tests the flag before each endpoint and download before
// its transfer.
void Updater::stop() { stopping_ = true; }

fs::path restart_executable(App& app) {
  if (auto* u = app.try_state<Updater>()) return u->restart_executable();
  return fs::path(kSelfExecutable);
}

void stop_updater(App& app) {
  if (auto* u = app.try_state<Updater>()) u->stop();
}

}  // namespace vexaro::fw::updater
