/*
 * Decides whether a file can be previewed and reports the outcome through a completion handler.
 * prepare_preview answers a failed check directly; otherwise it stores the handler, has the host
 * load the page and starts the boot timer. From then on page messages, the death of the web
 * process and the timer compete: the first to settle the outcome takes the stored handler, and
 * later ones only leave trace lines.
 */
#include "quicklook/preview_controller.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include "quicklook/scheme_handler.h"
#include "support/player_bundle.h"
#include "support/script_arguments.h"

namespace vexaro::quicklook {
namespace {

constexpr std::string_view kDefaultPageError = "The preview failed to render.";

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Seconds with one fractional digit, whatever the locale ("10.0").
std::string seconds_text(std::chrono::milliseconds interval) {
  char buffer[32];
  const double seconds = std::chrono::duration<double>(interval).count();
  // to_chars writes no terminating zero, so the string is built from the range that ends at
  // result.ptr.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 1);
  return std::string(buffer, result.ptr);
}

// A missing key and a key whose value is not text both come back as none, so callers treat them
// alike.
std::optional<std::string> text_field(const PostedFields& fields, std::string_view key) {
  const auto it = fields.find(key);
  if (it == fields.end()) return std::nullopt;
  return it->second;
}

}  // namespace

QuickLookError QuickLookError::unsupported_file_type(std::string extension) {
  return QuickLookError(Kind::UnsupportedFileType, std::move(extension));
}

QuickLookError QuickLookError::preview_failed(std::string message) {
  return QuickLookError(Kind::PreviewFailed, std::move(message));
}

QuickLookError QuickLookError::missing_bundle() { return QuickLookError(Kind::MissingBundle, {}); }

std::string QuickLookError::description() const {
  switch (kind_) {
    case Kind::UnsupportedFileType:
      return "Vexaro cannot preview ." + payload_ + " files.";
    case Kind::PreviewFailed:
      return payload_;
    case Kind::MissingBundle:
      return "The Vexaro preview bundle is missing from this extension.";
  }
  return payload_;
}

std::optional<PageMessage> parse_page_message(const PostedFields& fields) {
  const auto type = text_field(fields, "type");
  if (!type) return std::nullopt;
  if (*type == "booted") return PageMessage{PageMessage::Type::Booted, {}, {}};
  if (*type == "ready") return PageMessage{PageMessage::Type::Ready, {}, {}};
  // An error whose message is missing or not text still counts as a failure and gets the default
  // wording.
  if (*type == "error")
    return PageMessage{PageMessage::Type::Error, {}, text_field(fields, "message").value_or(std::string(kDefaultPageError))};
  if (*type == "log")
    return PageMessage{PageMessage::Type::Log, text_field(fields, "level").value_or("log"),
                       text_field(fields, "message").value_or("")};
  return std::nullopt;
}

std::string preview_info_script(std::string_view script, const std::string& file_path, std::uint64_t file_size) {
  // The file's details in the order the player has always seen them, its address apart.
  auto description = json::object();
  description["fileName"] = last_component(file_path);
  description["filePath"] = file_path;
  description["fileSize"] = file_size;
  if (auto filled = script_with_arguments(script, {{"__VEXARO_PREVIEW_FILE__", std::move(description)},
                                                   {"__VEXARO_PREVIEW_FILE_URL__", previewed_file_url(file_path)}}))
    return std::move(*filled);
  // A path that is not UTF-8 cannot be written as JSON text.
  return script_with_arguments(script, {{"__VEXARO_PREVIEW_FILE__", nullptr}, {"__VEXARO_PREVIEW_FILE_URL__", nullptr}})
      .value();
}

std::vector<std::string> resource_directories(const std::string& executable_path) {
  return player_resource_directories(executable_path);
}

void PreviewController::prepare_preview(const std::string& file_path, const std::vector<std::string>& resource_dirs,
                                        Completion handler) {
  log_.trace("preparePreviewOfFile: " + file_path);

  // "Scene.GLB" is matched as "glb"; a file without an extension gives an empty string, which is
  // not in the list and is refused.
  const std::string extension = lowercase(path_extension(file_path));
  if (std::find(kSupportedExtensions.begin(), kSupportedExtensions.end(), extension) == kSupportedExtensions.end()) {
    const auto error = QuickLookError::unsupported_file_type(extension);
    log_.error(error.description());
    // The early exits call the handler before prepare_preview returns and leave completion_ unset,
    // with no timer running. This is why main tests exit_code before it enters the loop.
    handler(error);
    return;
  }

  // Quick Look only ever hands over a file that exists; a command line can name anything.
  if (!is_regular_file(file_path)) {
    const auto error = QuickLookError::preview_failed(file_path + " is not a file");
    log_.error(error.description());
    handler(error);
    return;
  }

  if (resource_dirs.empty()) {
    log_.error("The extension bundle has no resource URL.");
    handler(QuickLookError::missing_bundle());
    return;
  }
  std::optional<std::string> bundle_root;
  // The order of the directories is a preference: the first one with player/index.html wins and
  // the rest are not looked at.
  for (const auto& dir : resource_dirs) {
    const std::string root = standardize_path(dir + "/player");
    if (exists(root + "/index.html")) {
      bundle_root = root;
      break;
    }
  }
  if (!bundle_root) {
    for (const auto& dir : resource_dirs) log_.error("No Player bundle at " + standardize_path(dir + "/player"));
    handler(QuickLookError::missing_bundle());
    return;
  }

  // Stored before the page starts loading, since a message that found completion_ empty would be
  // traced and otherwise lost.
  completion_ = std::move(handler);
  host_.load_player(
      PlayerPage{*bundle_root, file_path, preview_info_script(info_script_, file_path, file_size_or_zero(file_path))});
  // The callback can hold a plain this because the controller owns the timer, and destroying the
  // timer cancels it.
  boot_timer_ = host_.start_timer(kBootTimeout, [this] { on_boot_timeout(); });
}

void PreviewController::on_page_message(const PageMessage& message) {
  switch (message.type) {
    // Booted and ready both mean success. Whichever comes first completes the preview, and the
    // other then finds no handler left.
    case PageMessage::Type::Booted:
      log_.trace("Page booted; showing the panel.");
      finish(std::nullopt);
      break;
    case PageMessage::Type::Ready:
      log_.trace("Player signalled ready.");
      finish(std::nullopt);
      break;
    // Fails the preview only while the outcome is open; an error posted after booted is traced and
    // changes nothing.
    case PageMessage::Type::Error:
      log_.trace("Page error: " + message.message);
      finish(QuickLookError::preview_failed(message.message));
      break;
    case PageMessage::Type::Log:
      log_.trace("[page " + message.level + "] " + message.message);
      break;
  }
}

void PreviewController::on_navigation_finished() { log_.trace("Navigation finished."); }

// Leaves the completion pending, as does the provisional variant below. After a failed load the
// outcome still comes from a page message, the end of the web process or, at the latest, the boot
// timer.
void PreviewController::on_navigation_failed(std::string_view description) {
  log_.trace("Navigation failed: " + std::string(description));
}

void PreviewController::on_provisional_navigation_failed(std::string_view description) {
  log_.trace("Provisional navigation failed: " + std::string(description));
}

void PreviewController::on_web_process_terminated() {
  log_.trace("WEB CONTENT PROCESS TERMINATED \u2014 almost certainly out of memory.");
  finish(QuickLookError::preview_failed("The preview's web content process terminated."));
}

void PreviewController::on_boot_timeout() {
  log_.trace("Timed out after " + seconds_text(kBootTimeout) +
             "s waiting for the page to boot; showing the panel as-is.");
  // Destroys the timer from within its own callback. MainLoopTimer allows for this: it has already
  // moved the callback to a local variable and cleared its source id, so the running function
  // survives and no source is removed twice.
  boot_timer_.reset();
  if (!completion_) return;
  auto completion = std::exchange(completion_, nullptr);
  // Reports no error, so a page that is merely slow is shown rather than refused.
  completion(std::nullopt);
}

void PreviewController::finish(const std::optional<QuickLookError>& error) {
  // Stops the timer even when the outcome is already settled, so no timeout is traced after a page
  // that has answered.
  boot_timer_.reset();
  if (!completion_) return;
  // completion_ is emptied before the call, so the handler runs once even if it leads back into
  // the controller.
  auto completion = std::exchange(completion_, nullptr);
  // Comes after the check above, so the error log holds only the failure that is actually
  // reported.
  if (error) log_.error(error->description());
  completion(error);
}

}  // namespace vexaro::quicklook
