#pragma once
// What a preview tab's webview needs from the preview module when it is built and when
// its tab goes.
#include <filesystem>
#include <string>

#include "framework/app.h"

namespace vexaro::preview {

// Records `file` as the one the tab `label` shows (the preview scheme serves it from then
// on) and returns the tab's document-start script. A video or audio file gets its address
// on the media origin (MediaOrigin, when the application manages one); when that origin
// cannot serve it, the page is given the scheme's address and says it cannot play it.
std::string prepare_preview_tab(fw::App& app, const std::string& label, const std::filesystem::path& file);

// The tab is gone: its file is no longer served, on the scheme or the media origin.
void forget_preview_tab(fw::App& app, const std::string& label);

}  // namespace vexaro::preview
