#pragma once
// The install's identity and its reports to the platform API. Each install has a random
// id, kept in install.json in the application-data directory with the times of its two
// successful requests: the report (sent once, when the main page starts) and the
// identification (sent once, as soon as someone is signed in).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/commands.h"
#include "support/http_client.h"
#include "support/result.h"

namespace vexaro::install {

// The content of install.json.
struct InstallState {
  std::string install_id;                    // a version 4 UUID, lower case
  std::optional<std::string> reported_at;    // decimal Unix seconds of the successful report
  std::optional<std::string> identified_at;  // decimal Unix seconds of the successful identification
  bool operator==(const InstallState&) const = default;
};

// What the report says about this build: the operating-system word and the processor
// word of the build, not a version number.
inline constexpr const char* kPlatform = "linux";
#if defined(__x86_64__)
inline constexpr const char* kOsVersion = "linux x86_64";
#elif defined(__aarch64__)
inline constexpr const char* kOsVersion = "linux aarch64";
#elif defined(__i386__)
inline constexpr const char* kOsVersion = "linux x86";
#elif defined(__arm__)
inline constexpr const char* kOsVersion = "linux arm";
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr const char* kOsVersion = "linux riscv64";
#else
inline constexpr const char* kOsVersion = "linux unknown";
#endif

inline constexpr const char* kInstallFileName = "install.json";
// A larger install.json is not ours: it counts as missing.
inline constexpr std::size_t kMaxInstallFileBytes = 64 * 1024;

inline constexpr const char* kReportPath = "/desktop/installed";
inline constexpr const char* kIdentifyPath = "/desktop/installed/identify";

// The file's reader: an object with the text member installId and the optional text (or
// null) members reportedAt and identifiedAt, other members ignored, a repeated one of the
// three refused; or an array of those values in that order. None when anything is off,
// an installId that is_install_id refuses included: such a file holds no identity.
std::optional<InstallState> parse_install_state(std::string_view text);

// The file's exact text: JSON with two-space indentation, members in the order above,
// absent times left out, no line break at the end.
std::string serialize_install_state(const InstallState& state);

// The 16 bytes as a version 4 UUID (RFC 9562): the version and variant bits set, 32
// lower-case hexadecimal digits in 8-4-4-4-12 groups.
std::string format_uuid_v4(std::span<const std::uint8_t, 16> bytes);
// Whether `text` is an id as format_uuid_v4 writes it: 8-4-4-4-12 lower-case hexadecimal
// digits, version 4, variant 10.
bool is_install_id(std::string_view text);
// A fresh id from the system's cryptographic generator.
std::string new_install_id();

// Whole seconds since the Unix epoch in decimal; "0" before the epoch.
std::string unix_time_text(std::chrono::system_clock::time_point time);
std::string unix_now_text();

// The base with every trailing "/" removed, followed by `path`.
std::string endpoint_url(std::string_view api_base, std::string_view path);

// The report's body: {installId, platform, version, osVersion, locale}, compact, in this
// order; locale null when the page gave none.
std::string install_report_body(const InstallState& state, const std::string& version,
                                const std::optional<std::string>& locale);
// The identification's body: {installId}.
std::string install_identify_body(const InstallState& state);

// Sends one POST; the product's is http::post.
using PostFn = std::function<Result<http::Response>(const std::string& url, const http::Headers& headers,
                                                    const std::string& body)>;

struct InstallOptions {
  // The application-data directory; none when it cannot be resolved. app_data_dir by default.
  std::function<std::optional<std::filesystem::path>()> data_dir;
  std::function<std::string()> now_text;  // unix_now_text by default
  PostFn post;                            // http::post with its default limits by default
};

// The install state of this process (managed by start-up). The two requests and the file
// they share are serialised by one lock, held from loading the file through the request
// to saving it, so neither command drops the other's time and a first run sends one id.
class InstallReporting {
 public:
  explicit InstallReporting(InstallOptions options = {});

  // The path of install.json; its directory is created when missing.
  Result<std::filesystem::path> install_state_path() const;
  // The saved state, or a fresh one (new id, no times, not saved) when there is no usable file.
  Result<InstallState> load_install_state() const;
  // Replaces install.json atomically.
  Result<void> save_install_state(const InstallState& state) const;

  // Reports the install once: the id is saved before the request, reportedAt after its
  // 2xx answer.
  Result<void> report_install(const std::string& api_base, const std::optional<std::string>& locale,
                              const std::string& version);
  // Identifies the install once, with the signed-in user's access token as the bearer
  // token; does nothing while `access_token` gives none (nobody is signed in).
  Result<void> identify_install(const std::string& api_base,
                                const std::function<std::optional<std::string>()>& access_token);

 private:
  InstallOptions options_;
  std::mutex mutex_;
};

// report_install and identify_install.
void register_commands(fw::CommandTable& table);

}  // namespace vexaro::install
