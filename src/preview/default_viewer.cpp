/*
 * Reads and changes which application the desktop opens each preview content type with. Both
 * directions go through PREVIEW_CONTENT_TYPES, which turns a page's content-type text into the
 * MIME type the desktop is asked about. A claim ends with the same read as a plain status request,
 * so its answer is what the desktop reports afterwards.
 */
#include "preview/default_viewer.h"

#include "support/log.h"

namespace vexaro::preview {
namespace {

constexpr std::string_view kDesktopSuffix = ".desktop";

const PreviewContentType* find_content_type(const std::string& text) {
  for (const auto& row : PREVIEW_CONTENT_TYPES)
    if (row.content_type == text) return &row;
  return nullptr;
}

}  // namespace

std::string application_identifier(const std::string& desktop_id, const std::string& own_identifier) {
  if (desktop_id == kOwnDesktopFileId) return own_identifier;
  std::string_view id(desktop_id);
  // The strict size comparison leaves an id that is just ".desktop" whole, so stripping never
  // yields an empty identifier; "viewer.desktop" becomes "viewer".
  if (id.size() > kDesktopSuffix.size() && id.ends_with(kDesktopSuffix)) id.remove_suffix(kDesktopSuffix.size());
  return std::string(id);
}

std::vector<DefaultHandlerStatus> collect_default_handler_status(fw::DefaultApps& apps,
                                                                 const std::string& own_identifier) {
  std::vector<DefaultHandlerStatus> rows;
  for (const auto& row : PREVIEW_CONTENT_TYPES) {
    DefaultHandlerStatus status{std::string(row.extension), std::string(row.content_type), std::nullopt, false};
    if (auto desktop_id = apps.default_for_type(std::string(row.mime_type))) {
      status.current = application_identifier(*desktop_id, own_identifier);
      // Compared after conversion, so a desktop file named `own_identifier` plus ".desktop" counts
      // as ours too.
      status.ours = *status.current == own_identifier;
    }
    rows.push_back(std::move(status));
  }
  return rows;
}

Result<std::vector<DefaultHandlerStatus>> claim_default_handlers(fw::DefaultApps& apps,
                                                                 const std::vector<std::string>& content_types,
                                                                 const std::string& own_identifier) {
  for (const auto& text : content_types) {
    const PreviewContentType* row = find_content_type(text);
    if (!row) return make_error(text + " is not a Vexaro preview type");
    // A refusal does not reach the caller as an error.
    if (auto claimed = apps.set_default_for_type(std::string(row->mime_type), kOwnDesktopFileId); !claimed)
      log_line("could not claim " + text + ": " + claimed.error());
  }
  return collect_default_handler_status(apps, own_identifier);
}

}  // namespace vexaro::preview
