#pragma once
// The program as the desktop's default viewer of six 3D content types: which application
// opens each of them now, and claiming them for the program. Pages name the types by
// their content-type texts; the desktop knows them by MIME type, so every row carries
// both.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/commands.h"
#include "framework/default_apps.h"
#include "support/json_fwd.h"
#include "support/result.h"

namespace vexaro::preview {

struct PreviewContentType {
  std::string_view extension;
  std::string_view content_type;  // as pages name it
  std::string_view mime_type;     // as the desktop knows it (packaging/mime/vexaro-desktop.xml)
};

// In the order of every status list.
inline constexpr std::array<PreviewContentType, 6> PREVIEW_CONTENT_TYPES = {{
    {"ply", "public.polygon-file-format", "model/x-ply"},
    {"glb", "org.khronos.glb", "model/gltf-binary"},
    {"splat", "com.vexaro.splat", "model/x-splat"},
    {"spz", "com.vexaro.spz", "model/x-spz"},
    {"sog", "com.vexaro.sog", "model/x-sog"},
    {"ksplat", "com.vexaro.ksplat", "model/x-ksplat"},
}};

// The desktop file the program is installed with (packaging/vexaro-desktop.desktop).
inline constexpr const char* kOwnDesktopFileId = "vexaro-desktop.desktop";

struct DefaultHandlerStatus {
  std::string extension;
  std::string content_type;
  // The identifier of the application that opens the type now; none when none does.
  std::optional<std::string> current;
  bool ours = false;  // `current` is the program's own identifier
  bool operator==(const DefaultHandlerStatus&) const = default;
};

// An application's identifier from its desktop-file id: the program's own desktop file
// stands for `own_identifier`; any other id is the id without its ".desktop" ending.
std::string application_identifier(const std::string& desktop_id, const std::string& own_identifier);

// The six rows in table order, read afresh from the desktop.
std::vector<DefaultHandlerStatus> collect_default_handler_status(fw::DefaultApps& apps,
                                                                 const std::string& own_identifier);

// [{"extension","contentType","current","ours"}, …] in that member order.
json serialize_default_handler_status(const std::vector<DefaultHandlerStatus>& rows);

// Claims each content type in the order given for the program's desktop file, then
// answers the fresh rows. A text that is not exactly one of the six ends the claim with
// "<text> is not a Vexaro preview type" (the types before it stay claimed). A claim the
// desktop refuses is logged ("could not claim <type>: <why>") and the next goes on.
Result<std::vector<DefaultHandlerStatus>> claim_default_handlers(fw::DefaultApps& apps,
                                                                 const std::vector<std::string>& content_types,
                                                                 const std::string& own_identifier);

// The desktop's default applications, as managed at start-up (tests manage a fake).
struct DefaultViewerBackend {
  std::shared_ptr<fw::DefaultApps> apps;
};

// preview_default_handler_state and preview_claim_default_handlers.
void register_default_viewer_commands(fw::CommandTable& table);

}  // namespace vexaro::preview
