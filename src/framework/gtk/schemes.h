#pragma once
// Custom URL schemes: the application's asset origin and the program's own schemes.
#include <webkit2/webkit2.h>

#include "framework/assets.h"
#include "framework/builder.h"

namespace vexaro::fw::gtk {

class GtkPlatform;

// Serves the asset table at kAssetScheme://localhost/, registered secure and CORS-enabled.
void register_asset_scheme(WebKitWebContext* context, const AssetTable& assets);

void register_custom_scheme(WebKitWebContext* context, GtkPlatform& platform, const CustomScheme& scheme);

// Where a request for `path` on the asset origin is looked up ("/" is the page).
std::string asset_lookup_path(const char* path);

}  // namespace vexaro::fw::gtk
