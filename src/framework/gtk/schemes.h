#pragma once
// Custom URL schemes: the application's asset origin and the program's own schemes.
// Every WebKitURISchemeRequest call, and the request's last reference, stay on the main
// thread; handlers of the program's schemes run on a worker, and their bodies are read on
// workers too (body_stream.h).
#include <webkit2/webkit2.h>

#include "framework/assets.h"
#include "framework/schemes.h"

namespace vexaro::fw::gtk {

class GtkPlatform;

// Serves the asset table at kAssetScheme://localhost/, registered secure and CORS-enabled.
void register_asset_scheme(WebKitWebContext* context, const AssetTable& assets);

// Serves `scheme` through its handler, registered secure and CORS-enabled.
void register_custom_scheme(WebKitWebContext* context, GtkPlatform& platform, const CustomScheme& scheme);

}  // namespace vexaro::fw::gtk
