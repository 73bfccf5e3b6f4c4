/*
 * Ties a tab's label to its file in PreviewState and, for media, in MediaOrigin, and undoes both
 * under the same label when the tab goes.
 */
#include "preview/preview_tab.h"

#include <optional>

#include "preview/media_origin.h"
#include "preview/previewable.h"
#include "preview/server.h"
#include "support/log.h"

namespace vexaro::preview {

std::string prepare_preview_tab(fw::App& app, const std::string& label, const std::filesystem::path& file) {
  app.state<PreviewState>().register_previewed_file(label, file);
  std::optional<std::string> file_url;
  // `file_url` stays empty for other files and when serving fails; build_quicklook_script then
  // falls back to the "/__previewed__/" address.
  if (auto* media = app.try_state<MediaOrigin>(); media && is_media_type(mime_for_path(file))) {
    if (auto url = media->serve(label, file))
      file_url = std::move(*url);
    else
      log_line("preview media origin failed: " + url.error());
  }
  return build_quicklook_script(file, file_url);
}

void forget_preview_tab(fw::App& app, const std::string& label) {
  if (auto* previews = app.try_state<PreviewState>()) previews->forget_previewed_file(label);
  if (auto* media = app.try_state<MediaOrigin>()) media->forget(label);
}

}  // namespace vexaro::preview
