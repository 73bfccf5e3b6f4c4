/*
 * Keeps a random id in a small JSON file and sends two one-time POST requests that carry it. Both
 * requests follow one path under the same mutex: load the state, return early when that request's
 * time is already recorded, send, then stamp the time and save. A request that fails leaves its
 * time absent, so a later call tries again. A file that cannot be read or parsed is no error:
 * loading then starts over with a new id.
 */
#include "install/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "auth/auth_state.h"
#include "framework/invoke.h"
#include "support/app_dirs.h"
#include "support/atomic_file.h"
#include "support/json_reader.h"
#include "support/json_text.h"
#include "support/random.h"
#include "support/unicode.h"

namespace vexaro::install {
namespace {

// Positions matter: read_members uses them as indexes into `found`, 0 for the id, 1 and 2 for the
// times. serialize_install_state spells the same names itself, so a rename has to be made in both.
constexpr const char* kMemberNames[] = {"installId", "reportedAt", "identifiedAt"};

std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// A time member: a text, or null for an absent time. None (through `ok`) for anything else.
std::optional<std::string> read_time(const JsonNode& node, bool& ok) {
  if (node.is_null()) return std::nullopt;
  if (!node.is_string()) {
    ok = false;
    return std::nullopt;
  }
  return node.text();
}

std::optional<InstallState> read_members(const JsonNode& object) {
  // These point into `object`, so it must outlive the loop. A missing time and a null one both end
  // as absent, but a repeated member is refused even when its values are null.
  const JsonNode* found[3] = {nullptr, nullptr, nullptr};
  for (const auto& [name, value] : object.members) {
    for (std::size_t i = 0; i < 3; ++i) {
      if (name != kMemberNames[i]) continue;
      if (found[i]) return std::nullopt;  // the same member twice
      found[i] = &value;
    }
  }
  if (!found[0] || !found[0]->is_string() || !is_install_id(found[0]->text())) return std::nullopt;
  InstallState state{found[0]->text(), std::nullopt, std::nullopt};
  // A separate flag, since an empty optional is already the valid answer for null. read_time only
  // clears it, so a good second time cannot hide a bad first one.
  bool ok = true;
  if (found[1]) state.reported_at = read_time(*found[1], ok);
  if (found[2]) state.identified_at = read_time(*found[2], ok);
  if (!ok) return std::nullopt;
  return state;
}

// Position stands for the name: an id followed by null and "100" was identified but not reported.
// A fourth item refuses the whole array, whereas an unknown member of an object is passed over.
std::optional<InstallState> read_values(const JsonNode& array) {
  if (array.items.empty() || array.items.size() > 3 || !array.items[0].is_string() ||
      !is_install_id(array.items[0].text()))
    return std::nullopt;
  InstallState state{array.items[0].text(), std::nullopt, std::nullopt};
  bool ok = true;
  if (array.items.size() > 1) state.reported_at = read_time(array.items[1], ok);
  if (array.items.size() > 2) state.identified_at = read_time(array.items[2], ok);
  if (!ok) return std::nullopt;
  return state;
}

// The whole file when it is a regular file no larger than the cap; none otherwise.
std::optional<std::string> read_small_regular_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  // Asked of the open descriptor rather than the path, so the file checked is the file read.
  // Exactly 65536 bytes still pass.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kMaxInstallFileBytes) {
    std::string text;
    char buf[4096];
    bool failed = false;
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failed = true;
        break;
      }
      if (n == 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      // Checked again because the file can grow after fstat. The text overshoots the cap by at
      // most one buffer, 4096 bytes, before the loop gives up.
      if (text.size() > kMaxInstallFileBytes) {
        failed = true;
        break;
      }
    }
    if (!failed) out = std::move(text);
  }
  ::close(fd);
  return out;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

Result<http::Response> default_post(const std::string& url, const http::Headers& headers, const std::string& body) {
  http::Options options;
  options.max_body_bytes = 64 * 1024;  // the answer's body is never read
  return http::post(url, headers, body, options);
}

// Posts `body` and turns the outcome into the command's error texts ("install report
// failed: …", "install report rejected: …").
Result<void> send(const PostFn& post, const std::string& url, const http::Headers& headers, const std::string& body,
                  const std::string& what) {
  auto response = post(url, headers, body);
  if (!response) return make_error(what + " failed: " + response.error());
  if (!is_success(response->status)) return make_error(what + " rejected: " + http::status_line_text(response->status));
  return ok();
}

}  // namespace

std::optional<InstallState> parse_install_state(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  // The record itself is flat; the bound leaves room for members it ignores.
  const auto value = read_json(text, JsonReadOptions{8});
  if (!value) return std::nullopt;
  if (value->kind == JsonNode::Kind::Object) return read_members(*value);
  if (value->kind == JsonNode::Kind::Array) return read_values(*value);
  return std::nullopt;
}

std::string serialize_install_state(const InstallState& state) {
  std::string out = "{\n  \"installId\": " + json_quoted(state.install_id);
  if (state.reported_at) out += ",\n  \"reportedAt\": " + json_quoted(*state.reported_at);
  if (state.identified_at) out += ",\n  \"identifiedAt\": " + json_quoted(*state.identified_at);
  out += "\n}";
  return out;
}

std::string format_uuid_v4(std::span<const std::uint8_t, 16> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    std::uint8_t b = bytes[i];
    // Byte 6 keeps its low four bits under the version digit, byte 8 its low six under the
    // variant: 0xAB becomes 4b in the first case, 0xFF becomes bf in the second.
    if (i == 6) b = static_cast<std::uint8_t>((b & 0x0F) | 0x40);
    if (i == 8) b = static_cast<std::uint8_t>((b & 0x3F) | 0x80);
    // Hyphens before these bytes land at text positions 8, 13, 18 and 23, the ones is_install_id
    // checks.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

bool is_install_id(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  // Position 14 is the first digit of byte 6 and 19 that of byte 8, where the variant's top bits
  // 10 leave only 8, 9, a or b. The length test above keeps both positions in range.
  return text[14] == '4' && (text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b');
}

std::string new_install_id() {
  std::array<std::uint8_t, 16> bytes{};
  random_bytes(bytes);
  return format_uuid_v4(bytes);
}

std::string unix_time_text(std::chrono::system_clock::time_point time) {
  // The cast cuts toward zero: 1.9 s gives 1, and half a second before the epoch gives 0, so the
  // negative case begins one full second before it.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  return secs < 0 ? "0" : std::to_string(secs);
}

std::string unix_now_text() { return unix_time_text(std::chrono::system_clock::now()); }

std::string endpoint_url(std::string_view api_base, std::string_view path) {
  while (!api_base.empty() && api_base.back() == '/') api_base.remove_suffix(1);
  return std::string(api_base) + std::string(path);
}

std::string install_report_body(const InstallState& state, const std::string& version,
                                const std::optional<std::string>& locale) {
  return "{\"installId\":" + json_quoted(state.install_id) + ",\"platform\":" + json_quoted(kPlatform) +
         ",\"version\":" + json_quoted(version) + ",\"osVersion\":" + json_quoted(kOsVersion) +
         ",\"locale\":" + (locale ? json_quoted(*locale) : std::string("null")) + "}";
}

std::string install_identify_body(const InstallState& state) {
  return "{\"installId\":" + json_quoted(state.install_id) + "}";
}

// Fills in what the caller left empty, so the other methods call these three functions without
// testing them.
InstallReporting::InstallReporting(InstallOptions options) : options_(std::move(options)) {
  if (!options_.data_dir) options_.data_dir = [] { return app_data_dir(); };
  if (!options_.now_text) options_.now_text = [] { return unix_now_text(); };
  if (!options_.post) options_.post = default_post;
}

// The error_code overload reports a failure without throwing, and a directory that already exists
// is no error. Loading comes through here too, so even a mere load can create the directory.
Result<std::filesystem::path> InstallReporting::install_state_path() const {
  const auto dir = options_.data_dir();
  if (!dir) return make_error("no app data dir: neither XDG_DATA_HOME nor a home directory is set");
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return make_error("could not create " + dir->string() + ": " + os_error_text(ec.value()));
  return *dir / kInstallFileName;
}

// Fails only when the path cannot be had. Without a usable file each call makes up a different id,
// so a caller that sends the id must keep working on this one result and save it.
Result<InstallState> InstallReporting::load_install_state() const {
  auto path = install_state_path();
  if (!path) return make_error(path.error());
  if (auto text = read_small_regular_file(*path))
    if (auto state = parse_install_state(*text)) return std::move(*state);
  return InstallState{new_install_id(), std::nullopt, std::nullopt};
}

// Takes no lock: the request methods already hold mutex_, and a std::mutex must not be locked
// twice by one thread.
Result<void> InstallReporting::save_install_state(const InstallState& state) const {
  auto path = install_state_path();
  if (!path) return make_error(path.error());
  if (auto written = write_file_atomically(*path, serialize_install_state(state)); !written)
    return make_error("could not write " + path->string() + ": " + written.error());
  return ok();
}

Result<void> InstallReporting::report_install(const std::string& api_base, const std::optional<std::string>& locale,
                                              const std::string& version) {
  std::lock_guard lock(mutex_);
  auto state = load_install_state();
  if (!state) return make_error(state.error());
  if (state->reported_at) return ok();
  // A new id reaches the disk before anything carries it away.
  if (auto saved = save_install_state(*state); !saved) return saved;
  if (auto sent = send(options_.post, endpoint_url(api_base, kReportPath), {{"Content-Type", "application/json"}},
                       install_report_body(*state, version, locale), "install report");
      !sent)
    return sent;
  // Reached only after a 2xx answer. Until the save below succeeds the time exists only in this
  // local copy, so a failed save can lead to a second report, with the id saved earlier.
  state->reported_at = options_.now_text();
  return save_install_state(*state);
}

Result<void> InstallReporting::identify_install(const std::string& api_base,
                                                const std::function<std::optional<std::string>()>& access_token) {
  std::lock_guard lock(mutex_);
  auto state = load_install_state();
  if (!state) return make_error(state.error());
  if (state->identified_at) return ok();
  // Asked only when an identification is still due. It runs while mutex_ is held, so it must not
  // call back into either request method. Having no token counts as success without a stamp, which
  // leaves the work to a call after sign-in.
  const auto token = access_token();
  if (!token) return ok();
  if (auto sent = send(options_.post, endpoint_url(api_base, kIdentifyPath),
                       {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + *token}},
                       install_identify_body(*state), "install identify");
      !sent)
    return sent;
  state->identified_at = options_.now_text();
  return save_install_state(*state);
}

void register_commands(fw::CommandTable& table) {
  table.add("report_install", fw::CommandKind::Async, fw::null_command([](fw::App& app, const fw::Invoke& call) {
              const auto api_base = fw::arg<std::string>(call, "apiBase");
              const auto locale = fw::optional_arg<std::string>(call, "locale");
              return app.state<InstallReporting>().report_install(api_base, locale, app.info().version);
            }));
  table.add("identify_install", fw::CommandKind::Async, fw::null_command([](fw::App& app, const fw::Invoke& call) {
              const auto api_base = fw::arg<std::string>(call, "apiBase");
              auto& auth = app.state<auth::AuthState>();
              // Reads the session when identify_install asks for the token, not when the command
              // arrives. It is used only during that call, so holding `auth` by reference is
              // enough.
              auto token = [&auth]() -> std::optional<std::string> {
                auto session = auth::current_session(auth);
                if (!session) return std::nullopt;
                return session->access_token;
              };
              return app.state<InstallReporting>().identify_install(api_base, token);
            }));
}

}  // namespace vexaro::install
